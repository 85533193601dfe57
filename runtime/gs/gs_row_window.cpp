/*
 * Keeps each thread's row window in thread-local storage, needing no lock.
 */
#include "gs_row_window.h"

namespace {
thread_local GsRowWindow tRowWindow;
}

GsRowWindow& currentRowWindow() { return tRowWindow; }
void resetRowWindow() { tRowWindow = GsRowWindow{}; }
