/*
 * Turns program records into text and back, and generates the C++ that ties a build's native
 * programs together. A record goes out through writeProgramRecord, comes back through
 * readProgramRecord and then enters emitTable along with its image's bytes. programFunction alone
 * forms the function names, so the definitions set up by emitPathUnit match the declarations and
 * calls that emitTable writes. Nothing here opens a file or keeps state between calls; the callers
 * do the reading and writing.
 */
#include "vu1gen/table_emitter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numeric>
#include <sstream>

namespace vu1gen {

namespace {

// The digit count is a minimum with zero padding: hex(8, 4) gives 0x0008, and a wider value is
// printed in full. Sixteen digits and the prefix take 18 characters, which fits the buffer.
std::string hex(uint64_t v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

// Names are pasted into generated function and array names and read back from a record as one
// blank-delimited word, so a space or punctuation mark would break both.
bool isIdentifier(const std::string& name) {
  // The casts matter because the ctype functions are undefined for negative char values.
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The hash is written in hex but ranges and entries in decimal; readProgramRecord parses them in
// those same bases, so change both together.
std::string writeProgramRecord(const ProgramRecord& r) {
  std::ostringstream out;
  out << "vu1program 1\nname " << r.name << "\nhash " << hex(r.hash, 16) << "\nimage " << r.imagePath << "\n";
  for (const CodeRange& range : r.ranges) out << "range " << range.start << " " << range.end << "\n";
  for (uint32_t e : r.entries) out << "entry " << e << "\n";
  return out.str();
}

// Ranges and entries are appended, so pass a fresh record. After a false return the record may be
// partly filled. Lines may come in any order, as the header, name and ranges are checked only
// after the last one.
bool readProgramRecord(const std::string& text, ProgramRecord& r, std::string& error) {
  std::istringstream in(text);
  std::string line;
  bool header = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key.empty()) continue;
    if (key == "vu1program") {
      int version = 0;
      fields >> version;
      if (version != 1) {
        error = "unknown record version";
        return false;
      }
      header = true;
    } else if (key == "name") {
      fields >> r.name;
    } else if (key == "hash") {
      std::string h;
      fields >> h;
      r.hash = std::stoull(h, nullptr, 16);
    } else if (key == "image") {
      // Skipping the blank and then taking the rest of the line keeps a path that contains spaces
      // whole.
      std::getline(fields >> std::ws, r.imagePath);
    } else if (key == "range") {
      CodeRange range{};
      fields >> range.start >> range.end;
      // The end is exclusive, so it may equal kImageBytes. emitTable indexes the image with these
      // bounds and does no check of its own.
      if (!fields || range.start >= range.end || range.end > kImageBytes) {
        error = "bad range line '" + line + "'";
        return false;
      }
      r.ranges.push_back(range);
    } else if (key == "entry") {
      uint32_t e = 0;
      fields >> e;
      r.entries.push_back(e);
    } else {
      error = "unknown line '" + line + "'";
      return false;
    }
  }
  if (!header || !isIdentifier(r.name) || r.ranges.empty()) {
    error = "not a vu1gen program record";
    return false;
  }
  return true;
}

std::string programFunction(const std::string& name, const char* path) { return "vu1native_" + name + "_" + path; }

// emitPathUnit reads the avx2 prefix and the _traced suffix out of these strings, and emitTable
// spells the same four names in its calls, so a renamed path must change in all three places.
const char* const kProgramPaths[4] = {"avx2", "sse", "avx2_traced", "sse_traced"};

// The unit holds only two macros and an include, so all four paths compile the same body text and
// differ by macro values and by how each unit is compiled.
std::string emitPathUnit(const std::string& name, const char* path, const std::string& bodyFile) {
  const std::string p = path;
  const bool traced = p.find("_traced") != std::string::npos;
  std::ostringstream out;
  // rfind with position 0 is a prefix test, so avx2_traced counts as AVX2 too.
  out << "// vu1gen: the " << (p.rfind("avx2", 0) == 0 ? "AVX2 and FMA" : "SSE4.1") << " path of native VU1 program "
      << name << (traced ? ", reporting its register writes to the check mode" : "") << ".\n"
      << "#define VU1GEN_PROGRAM " << programFunction(name, path) << "\n#define VU1GEN_TRACED " << (traced ? 1 : 0)
      << "\n#include \"" << bodyFile << "\"\n";
  return out.str();
}

// Needs at least one range in each record, distinct names, and images that reach the end of every
// range.
std::string emitTable(const std::vector<ProgramRecord>& records, const std::vector<std::vector<uint8_t>>& images) {
  std::ostringstream out;
  out << "// vu1gen: the native VU1 programs of this build, ordered by the end of their first range.\n"
      << "#include \"native_vu1_program.h\"\n#include \"native_vu1_support.h\"\n\n";
  if (records.empty()) {
    out << "// No programs: every VU1 run is interpreted.\n";
    return out.str();
  }
  // Indices are sorted rather than records, so that images[i] still belongs to records[i]. First
  // ranges ending at 64, 256, 128 and 128 give the order 1, 2, 3, 0.
  std::vector<size_t> order(records.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return records[a].ranges[0].end > records[b].ranges[0].end; });
  // These are declared before the unnamed namespace opens because their definitions live in other
  // units and need external linkage.
  for (const ProgramRecord& r : records) {
    for (const char* path : kProgramPaths) {
      out << "int32_t " << programFunction(r.name, path)
          << "(Vu1State* state, uint8_t* data, uint32_t startPc, const KickSink* sink);\n";
    }
  }
  out << "\nnamespace {\n\n";
  for (size_t i = 0; i < records.size(); ++i) {
    const ProgramRecord& r = records[i];
    out << "int32_t program_" << r.name << "(Vu1State* state, uint8_t* data, uint32_t startPc, const KickSink* sink) {\n"
        << "  if (vu1WriteTraceHook.load(std::memory_order_relaxed) != nullptr) {\n"
        << "    return nativeVu1UseAvx2() ? " << programFunction(r.name, "avx2_traced") << "(state, data, startPc, sink)\n"
        << "                              : " << programFunction(r.name, "sse_traced") << "(state, data, startPc, sink);\n"
        << "  }\n"
        << "  return nativeVu1UseAvx2() ? " << programFunction(r.name, "avx2") << "(state, data, startPc, sink)\n"
        << "                            : " << programFunction(r.name, "sse") << "(state, data, startPc, sink);\n}\n\n";
    out << "const NativeVu1Range kRanges_" << r.name << "[] = {";
    for (const CodeRange& range : r.ranges) out << "{" << hex(range.start, 4) << ", " << hex(range.end, 4) << "}, ";
    out << "};\n";
    // The bytes of all ranges follow one another without gaps. Ranges 0 to 16 and 272 to 288 give
    // 32 bytes, with the second range starting at index 16.
    out << "const uint8_t kBytes_" << r.name << "[] = {";
    size_t column = 0;
    for (const CodeRange& range : r.ranges) {
      for (uint32_t a = range.start; a < range.end; ++a) {
        if (column++ % 16 == 0) out << "\n   ";
        out << " " << hex(images[i][a], 2) << ",";
      }
    }
    out << "\n};\n";
    out << "const uint32_t kEntries_" << r.name << "[] = {";
    for (uint32_t e : r.entries) out << hex(e, 4) << ", ";
    out << "};\n\n";
  }
  out << "const NativeVu1Entry kTable[] = {\n";
  for (size_t i : order) {
    const ProgramRecord& r = records[i];
    out << "    {" << hex(r.hash, 16) << "ull, " << r.ranges.size() << ", kRanges_" << r.name << ", kBytes_" << r.name
        << ", &program_" << r.name << "},\n";
  }
  out << "};\n\nconst NativeVu1ProgramInfo kInfo[] = {\n";
  // Uses the same order as kTable, so one index means the same program in both arrays.
  for (size_t i : order) {
    const ProgramRecord& r = records[i];
    out << "    {\"" << r.name << "\", " << hex(r.hash, 16) << "ull, " << r.entries.size() << ", kEntries_" << r.name
        << ", &" << programFunction(r.name, "avx2") << ", &" << programFunction(r.name, "sse") << "},\n";
  }
  // The initializer makes the registration call during static initialization, so linking the unit
  // in is what registers the table. The single count serves both arrays.
  out << "};\n\n[[maybe_unused]] const bool registered = registerNativeVu1Table({kTable, " << records.size() << ", kInfo});\n\n"
      << "}  // namespace\n";
  return out.str();
}

}  // namespace vu1gen
