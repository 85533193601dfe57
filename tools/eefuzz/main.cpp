// eefuzz: random straight-line programs of integer and multimedia
// instructions, run as generated code and on the reference interpreter
// from the same random contexts, compared context and memory.
//
//   eefuzz --group GROUP --seed N [--rounds N] [--form optimised|compact]
//          [--work DIR] [--jobs N] [--mutation NAME] [--expect-difference]
//   eefuzz --write-forms FILE.S
//
// GROUP: integer, muldiv, mmi-lanes, mmi-moves, mmi-hilo. Every
// instruction of the group is written at least --rounds times (200). Exit
// code: 0 when every function matched the reference, 1 when one differed,
// 2 when the run could not be made (tools, inputs, coverage). With
// --expect-difference the first two swap: a run with a --mutation must find
// the fault.
//
// --write-forms writes every instruction of every group once in each of
// its assembler forms (for eegen --strict).
#include <fstream>
#include <iostream>
#include <string>

#include "eefuzz/fuzz_program.h"
#include "eefuzz/fuzz_session.h"

namespace {

int usage() {
  std::cerr << "usage: eefuzz --group GROUP --seed N [--rounds N] [--form optimised|compact] [--work DIR]\n"
               "              [--jobs N] [--mutation NAME] [--expect-difference]\n"
               "       eefuzz --write-forms FILE.S\n";
  return eefuzz::kSessionFailed;
}

bool parseNumber(const std::string& text, uint64_t& v) {
  try {
    size_t used = 0;
    v = std::stoull(text, &used, 0);
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  eefuzz::SessionOptions o;
  o.build.workDir = "eefuzz-work";
  std::string formsFile;
  bool groupGiven = false, seedGiven = false, expectDifference = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--expect-difference") {
      expectDifference = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "eefuzz: " << a << " needs a value\n";
      return usage();
    }
    const std::string v = argv[++i];
    uint64_t n = 0;
    if (a == "--group") {
      if (!eefuzz::parseGroup(v, o.program.group)) {
        std::cerr << "eefuzz: unknown group\n";
        return usage();
      }
      groupGiven = true;
    } else if (a == "--seed" && parseNumber(v, n)) {
      o.program.seed = n;
      seedGiven = true;
    } else if (a == "--rounds" && parseNumber(v, n) && n >= 1 && n <= 100000) {
      o.program.rounds = static_cast<int>(n);
    } else if (a == "--jobs" && parseNumber(v, n) && n >= 1 && n <= 64) {
      o.build.jobs = static_cast<int>(n);
    } else if (a == "--form" && (v == "optimised" || v == "compact")) {
      o.build.compact = v == "compact";
    } else if (a == "--work") {
      o.build.workDir = v;
    } else if (a == "--mutation") {
      if (!eefuzz::parseMutation(v, o.build.mutation)) {
        std::cerr << "eefuzz: unknown mutation\n";
        return usage();
      }
    } else if (a == "--write-forms") {
      formsFile = v;
    } else {
      std::cerr << "eefuzz: bad option or value for " << a << "\n";
      return usage();
    }
  }
  if (!formsFile.empty()) {
    std::ofstream out(formsFile, std::ios::binary | std::ios::trunc);
    out << eefuzz::writeFormsProgram().assembly;
    if (!out) {
      std::cerr << "eefuzz: cannot write " << formsFile << "\n";
      return eefuzz::kSessionFailed;
    }
    return 0;
  }
  if (!groupGiven || !seedGiven) return usage();
  const int rc = eefuzz::runFuzzSession(o, std::cout, std::cerr);
  if (!expectDifference || rc == eefuzz::kSessionFailed) return rc;
  if (rc == eefuzz::kSessionEqual) std::cout << "eefuzz: the mutation was not found\n";
  return rc == eefuzz::kSessionDifferent ? 0 : 1;
}
