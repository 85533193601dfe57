#pragma once
// The command dump of BMQAC_GSGL_DUMP: the batches of 40 presents written to
// "../out/gsgl_dump.txt", one line per command.

#include <cstdint>
#include <string>

#include "gs_gl_records.h"

inline constexpr const char* kGsGlDumpPath = "../out/gsgl_dump.txt";

// The text of one executed batch.
std::string gsGlBatchDumpText(uint64_t present, const GlCommandBatch& batch);

// Appends the batch of `present` to the dump (truncating it first when
// present is dumpStart) while present lies in [dumpStart, dumpStart + 40);
// prints "[gs-gl] wrote ../out/gsgl_dump.txt" after each batch written. A file
// that cannot be opened is skipped silently.
void dumpGsGlBatch(const std::string& path, uint64_t dumpStart, uint64_t present, const GlCommandBatch& batch);
