// System instructions that the control flow of compiled code needs: SYSCALL
// (the thread may resume at the next instruction through the guest-PC
// table), BREAK, and the synchronisation, cache and prefetch instructions,
// which have no effect here.
#include "eegen/translator_table.h"

namespace eegen {
namespace {

using O = Opcode;

bool syscall(InstructionEmitter& e) {
  const Instruction& in = e.instruction();
  // The kernel may switch threads inside the call; the thread then resumes
  // at the instruction after it, so that is the pc handed over.
  e.beginRuntimeCall(in.address + 4);
  e.line("ee_runtime::handleSyscall(runtime, rdram, ctx, " + hexLiteral(in.code) + ");");
  e.endRuntimeCall();
  return true;
}

bool breakpoint(InstructionEmitter& e) {
  e.beginRuntimeCall();
  e.line("ee_runtime::raiseBreak(runtime, rdram, ctx);");
  e.endRuntimeCall();
  return true;
}

bool noEffect(InstructionEmitter&) { return true; }

}  // namespace

void addSystemTranslators(TranslatorTable& t) {
  t.set(O::SYSCALL, syscall);
  t.set(O::BREAK, breakpoint);
  t.set(O::SYNC, noEffect);
  t.set(O::CACHE, noEffect);
  t.set(O::PREF, noEffect);
}

}  // namespace eegen
