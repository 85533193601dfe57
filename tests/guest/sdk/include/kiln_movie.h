/* The movie-player library as test guests see it: entry points with weak
 * bodies (src/movie.c) that the runtime binds by symbol to its native movie
 * handlers, plus the game's own routine that uploads a picture to its
 * display buffer. A player plays a Sofdec movie from the disc; once a frame
 * the picture call hands out the picture that is due, in the player's work
 * buffer as column strips of 16 pixels, with a record describing it. */
#ifndef KILN_MOVIE_H
#define KILN_MOVIE_H

#include "kiln_guest.h"

/* What the creation reads: the work buffer (address at +24, size in bytes
 * at +28; a size of 0 is not checked). */
typedef struct {
  u32 reserved[6];
  void *work;
  u32 workSize;
} KilnMovieParameters;

/* What the picture call writes (80 bytes). `picture` is 0 when no picture
 * was delivered. */
typedef struct {
  u32 picture;        /* where the picture was written */
  u32 number;         /* 0 for the first picture of the play */
  u32 width, height;  /* twice more at +16 and +20 */
  u32 width2, height2;
  u32 zero;
  u32 frameRate;      /* frames a second x 1000 */
  u32 ptsMs;          /* the picture's time in milliseconds */
  u32 spare[11];
} KilnMovieInfo;

/* Player states. */
#define KILN_MOVIE_IDLE 0
#define KILN_MOVIE_STARTING 1
#define KILN_MOVIE_PLAYING 2
#define KILN_MOVIE_ENDED 3
#define KILN_MOVIE_ERROR 4

/* A player's handle, or 0 when all are in use. */
u32 moviePlayerCreate(const KilnMovieParameters *parameters);
void moviePlayerDestroy(u32 player);
/* Starts a play of a movie by its disc path ("\\MOVIE.SFD;1") or the name of
 * an entry of a loaded AFS archive. */
void moviePlayerStartFile(u32 player, const char *path);
void moviePlayerGetPicture(u32 player, KilnMovieInfo *info);
int moviePlayerGetState(u32 player);
void moviePlayerStop(u32 player);
/* Sends a picture in the strip layout to the display buffer the game
 * describes (see the runtime's profile: movie-display-buffers). */
void uploadMoviePicture(u32 picture, u32 width, u32 height);

#endif
