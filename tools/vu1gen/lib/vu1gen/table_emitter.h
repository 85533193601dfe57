#pragma once
// The metadata vu1gen keeps beside each generated program, and the build's
// table over all of them: the entries ordered by the end of their first
// range, descending (programs with the same end keep the order they were
// given in), each with its ranges' expected bytes, its program (choosing the
// AVX2 or the SSE4.1 path at every call) and its name and entries.

#include <cstdint>
#include <string>
#include <vector>

#include "vu1gen/code_image.h"

namespace vu1gen {

struct ProgramRecord {
  std::string name;
  uint64_t hash = 0;
  std::string imagePath;
  std::vector<CodeRange> ranges;
  std::vector<uint32_t> entries;
};

std::string writeProgramRecord(const ProgramRecord& record);
bool readProgramRecord(const std::string& text, ProgramRecord& record, std::string& error);

// A program's four units: the AVX2 and the SSE4.1 path, each once plain
// and once reporting its register writes to the check mode's trace hook
// (the table calls that one only while the hook is set).
extern const char* const kProgramPaths[4];
std::string programFunction(const std::string& name, const char* path);
std::string emitPathUnit(const std::string& name, const char* path, const std::string& bodyFile);

// `images[i]` is the image of `records[i]`.
std::string emitTable(const std::vector<ProgramRecord>& records, const std::vector<std::vector<uint8_t>>& images);

bool isIdentifier(const std::string& name);

}  // namespace vu1gen
