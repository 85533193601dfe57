#pragma once
// The rows that primitives rasterized on the calling thread may touch. It is
// unbounded unless a thread drawing one band of a split batch narrows it.

#include <cstdint>

struct GsRowWindow {
  int32_t low = INT32_MIN;
  int32_t high = INT32_MAX;
};

GsRowWindow& currentRowWindow();
void resetRowWindow();
