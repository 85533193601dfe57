#include "demo_movie.h"

#include "demo_picture.h"
#include "demo_vblank.h"
#include "kiln_movie.h"
#include "kiln_print.h"

#define MOVIE_PATH "\\MOVIE.SFD;1"
/* Longer than the movie: a play that does not end is given up. */
#define MOVIE_MOST_BLANKS (8 * 60)

/* Where the runtime's upload reads the display buffer it writes to, as the
 * game keeps it: the word whose bit 0 picks one of two descriptions, and
 * the descriptions (u16 DBP, DBW, PSM, 16 bytes apart). The profile the demo
 * runs with names these addresses (movie-display-select and
 * movie-display-buffers); nothing else of the demo lies there. */
#define DISPLAY_SELECT ((volatile u32 *)0x5C65D0)
#define DISPLAY_BUFFERS ((volatile u16 *)0x838680)
/* The frame buffer the display circuits show is 640 pixels (10 pages of 64)
 * wide at block 0. In 32-bit pixels a page is 64 x 32 pixels and 32 blocks,
 * so the movie's corner starts at block 32 x (10 x page row + page column). */
#define MOVIE_DBP (32 * (10 * (DEMO_MOVIE_Y / 32) + DEMO_MOVIE_X / 64))

static u8 movieWork[(DEMO_MOVIE_WIDTH / 16) * DEMO_MOVIE_HEIGHT * 64 + 64] __attribute__((aligned(64)));
static KilnMovieParameters movieParameters __attribute__((aligned(16)));
static KilnMovieInfo movieInfo __attribute__((aligned(16)));

int demo_play_movie(int waiter) {
  *DISPLAY_SELECT = 0;
  DISPLAY_BUFFERS[0] = MOVIE_DBP;
  DISPLAY_BUFFERS[1] = 10;
  DISPLAY_BUFFERS[2] = 0; /* PSMCT32 */
  movieParameters.work = movieWork;
  movieParameters.workSize = sizeof movieWork;
  const u32 player = moviePlayerCreate(&movieParameters);
  if (player == 0) {
    tp_put("[demo] movie: no player\n");
    return -1;
  }
  moviePlayerStartFile(player, MOVIE_PATH);
  if (moviePlayerGetState(player) != KILN_MOVIE_PLAYING) {
    tp_put("[demo] movie: MOVIE.SFD does not play (is it on the demo's disc?)\n");
    moviePlayerDestroy(player);
    return -1;
  }
  u32 pictures = 0, blanks = 0, lastMs = 0, width = 0, height = 0;
  while (moviePlayerGetState(player) == KILN_MOVIE_PLAYING && blanks < MOVIE_MOST_BLANKS) {
    vblank_wait(waiter);
    ++blanks;
    moviePlayerGetPicture(player, &movieInfo);
    if (movieInfo.picture == 0) continue;
    uploadMoviePicture(movieInfo.picture, movieInfo.width, movieInfo.height);
    ++pictures;
    lastMs = movieInfo.ptsMs;
    width = movieInfo.width;
    height = movieInfo.height;
  }
  const int ended = moviePlayerGetState(player) == KILN_MOVIE_ENDED;
  moviePlayerDestroy(player);
  tp_put(ended ? "[demo] movie MOVIE.SFD ended: " : "[demo] movie MOVIE.SFD given up: ");
  tp_put_u32(width);
  tp_put(" x ");
  tp_put_u32(height);
  tp_put(", ");
  tp_put_u32(pictures);
  tp_put(" pictures uploaded through PATH3 in ");
  tp_put_u32(blanks);
  tp_put(" vertical blanks, the last at ");
  tp_put_u32(lastMs);
  tp_put(" ms\n");
  return ended ? 0 : -1;
}
