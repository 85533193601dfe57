/*
 * Keeps one GIF path number per thread, -1 until set.
 */
#include "gs_gif_path.h"

namespace {
thread_local int tCurrentGifPath = -1;
}

int currentGifPath() { return tCurrentGifPath; }
void setCurrentGifPath(int path) { tCurrentGifPath = path; }
