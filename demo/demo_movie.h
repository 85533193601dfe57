/* The demo's movie: a short Sofdec movie of ours on the disc (MOVIE.SFD,
 * 192 x 112 with ADX sound), played through the movie-player calls in a
 * thread of its own, each delivered picture uploaded through PATH3 into the
 * displayed frame buffer's corner that demo_picture.h gives. */
#ifndef DEMO_MOVIE_H
#define DEMO_MOVIE_H

/* Plays the movie to its end, one picture call per vertical blank (the
 * waiter's), and reports it. 0 when it played, -1 when it could not. */
int demo_play_movie(int waiter);

#endif
