/*
 * Registers the SIF syscalls first, then gives the runtime two callbacks that lead back into the
 * command layer: one resets its state, the other delivers a packet.
 */
#include "sif_install.h"

#include "ee_syscall_table.h"
#include "ps2_runtime.h"
#include "sif_commands.h"
#include "sif_registers_dma.h"

namespace {

using namespace ps2_syscalls;

#define KILN_ROW(number, handler) SyscallRow{number, #handler, &handler}
constexpr SyscallRow kSifSyscalls[] = {
    KILN_ROW(0x76, sceSifDmaStat), KILN_ROW(-0x76, sceSifDmaStat),
    KILN_ROW(0x77, sceSifSetDma),  KILN_ROW(-0x77, sceSifSetDma),
    KILN_ROW(0x79, sceSifSetReg),  KILN_ROW(-0x79, sceSifSetReg),
    KILN_ROW(0x7A, sceSifGetReg),  KILN_ROW(-0x7A, sceSifGetReg),
};
#undef KILN_ROW

}  // namespace

void installSif(PS2Runtime& runtime) {
  installSyscallRows(kSifSyscalls);
  SifLinks links;
  links.reset = [] { resetSif(); };
  // The callback holds the runtime by reference, so it must not be called once that runtime is
  // gone.
  links.dispatchCommand = [&runtime](uint8_t* rdram, uint32_t commandId, const uint8_t* packet, uint32_t length) {
    return ps2_stubs::dispatchSifCommand(rdram, &runtime, commandId, packet, length);
  };
  runtime.setSifLinks(std::move(links));
}
