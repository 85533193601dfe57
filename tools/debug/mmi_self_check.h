// The MMI self-check (BMQAC_MMICHECK): every case of the generated MMI case
// table (ee_check_cases.h) runs 2000 times on random operands, once through
// its generated host function on a real context and once through the
// project's MMI definition table (eeref/mmi_definitions.h), and the results
// are compared bit for bit. Runs on the main thread before any emulation
// thread exists; its lines go to the given stream (standard error in the
// program).
//
//   const int wrong = runMmiCheck(runtime);  // the program's case table
#pragma once

#include <cstdint>
#include <cstdio>

#include "ee_check_cases.h"

class PS2Runtime;

// The five 128-bit values an MMI instruction reads and writes, each as two
// doublewords (bits 0-63 first).
struct MmiReferenceState {
  uint64_t rs[2]{};
  uint64_t rt[2]{};
  uint64_t rd[2]{};
  uint64_t hi[2]{};
  uint64_t lo[2]{};
};

// The operand generator: a 64-bit xorshift whose words sit on the 16-bit
// saturation edges a third of the time, are small a third of the time and
// random otherwise. One process-wide instance, seeded once.
class MmiOperandSource {
 public:
  // Fills four 32-bit words, word 0 first.
  void fill(uint32_t words[4]);

 private:
  uint64_t advance();
  uint64_t state_ = 0x243F6A8885A308D3ull;
};

MmiOperandSource& processMmiOperands();
void mmiOperand(uint32_t words[4]);

// Applies the reference semantics of the named instruction (lower case,
// matched exactly) with shift amount `sa`; false, nothing changed, when the
// mnemonic is not one the check answers for.
bool mmiReferenceTable(const char* mnemonic, uint32_t sa, MmiReferenceState& state);

// "%08x%08x%08x%08x" of the four words, most significant first.
void hex128(const uint64_t value[2], char out[33]);

// The check over `cases`; returns the number of wrong instructions.
int runMmiCheck(const SelfCheckCases& cases, PS2Runtime* runtime, std::FILE* out);
// The check over the program's table, printing to the standard error stream.
int runMmiCheck(PS2Runtime& runtime);
