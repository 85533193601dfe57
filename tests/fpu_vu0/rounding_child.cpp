// Runs rounding_probe.S as generated code on a fresh thread of a fresh
// process, the way the game thread starts: one sum before the first loop
// poll, the same sum after it. Prints both results and the thread's
// rounding field at the end:
//   before=3f800001 after=3f800000 rounding=6000
#include <xmmintrin.h>

#include <cstdio>
#include <string>
#include <thread>

#include "eegen/elf_reader.h"
#include "guest_runner.h"
#include "ps2_runtime.h"
#include "scripted_scheduler.h"

int main() {
  PS2Runtime runtime;
  if (!kiln_test::loadGuestProgram(runtime, KILN_GUEST_ELF)) return 2;
  const eegen::ElfImage elf = eegen::ElfImage::load(KILN_GUEST_ELF);
  uint32_t probe = 0;
  for (const eegen::ElfSymbol& s : elf.symbols()) {
    if (s.name == "rounding_probe") probe = s.value;
  }
  if (probe == 0) return 3;

  int status = 4;
  std::thread game([&] {
    ScriptedScheduler scheduler = ScriptedScheduler::alwaysFalse();
    kiln_test::GuestRunner runner(runtime, scheduler);
    R5900Context& ctx = runtime.mainContext;
    ctx.fpr[1] = 0x3F800000;  // 1
    ctx.fpr[2] = 0x33800001;  // a little more than half an ulp of 1
    ctx.gpr[31] = _mm_setzero_si128();
    ctx.pc = probe;
    const kiln_test::GuestRunResult r = runner.run(ctx, 1000);
    if (!r.returned) {
      std::fprintf(stderr, "probe: %s\n", r.describe().c_str());
      return;
    }
    std::printf("before=%08x after=%08x rounding=%04x\n", ctx.fpr[3], ctx.fpr[4], _mm_getcsr() & 0x6000u);
    status = 0;
  });
  game.join();
  std::fflush(stdout);
  return status;
}
