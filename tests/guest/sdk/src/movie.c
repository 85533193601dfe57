/* Weak guest bodies of the movie-player entry points: the runtime binds them
 * to native handlers. Unbound, they do nothing. */
#include "kiln_movie.h"

#define KEEP(x) __asm__ volatile("" ::"r"(x) : "memory")

__attribute__((weak, noinline)) u32 moviePlayerCreate(const KilnMovieParameters *parameters) {
  KEEP(parameters);
  return 0;
}

__attribute__((weak, noinline)) void moviePlayerDestroy(u32 player) { KEEP(player); }

__attribute__((weak, noinline)) void moviePlayerStartFile(u32 player, const char *path) {
  KEEP(player); KEEP(path);
}

__attribute__((weak, noinline)) void moviePlayerGetPicture(u32 player, KilnMovieInfo *info) {
  KEEP(player); KEEP(info);
}

__attribute__((weak, noinline)) int moviePlayerGetState(u32 player) {
  KEEP(player);
  return KILN_MOVIE_ERROR;
}

__attribute__((weak, noinline)) void moviePlayerStop(u32 player) { KEEP(player); }

__attribute__((weak, noinline)) void uploadMoviePicture(u32 picture, u32 width, u32 height) {
  KEEP(picture); KEEP(width); KEEP(height);
}
