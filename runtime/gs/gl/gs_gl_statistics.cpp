/*
 * Formats the counters as one line of text ending in a newline, and resets none of them.
 */
#include "gs_gl_statistics.h"

#include <cstdio>

std::string GsGlStatistics::line() const {
  // Fourteen counters of at most twenty digits and 151 fixed characters make 431, so the line is
  // not cut short.
  char text[512];
  // The casts match %llu on platforms where uint64_t is unsigned long.
  std::snprintf(text, sizeof text,
                "[gs-gl] presents %llu prims %llu draws %llu verts %llu texDecodes %llu (%llu texels) rtUploads %llu "
                "layoutMismatch %llu l2h %llu l2l %llu writeback %llu px rtTex %llu/%llu (direct/indexed) "
                "depthUploads %llu\n",
                (unsigned long long)presents, (unsigned long long)prims, (unsigned long long)draws,
                (unsigned long long)verts, (unsigned long long)texDecodes, (unsigned long long)texels,
                (unsigned long long)rtUploads, (unsigned long long)layoutMismatch, (unsigned long long)l2h,
                (unsigned long long)l2l, (unsigned long long)writeback, (unsigned long long)rtTexDirect,
                (unsigned long long)rtTexIndexed, (unsigned long long)depthUploads);
  return text;
}
