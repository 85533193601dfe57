/* The movie as the program's own read-only data, 16-byte aligned and padded
 * with zeros to a whole quadword, as DMA sends it. */
  .section .rodata
  .balign 16
  .globl mt_movie
mt_movie:
  .incbin "mpeg_movie.m2v"
  .balign 16, 0
  .globl mt_movie_end
mt_movie_end:
