// Routing of import calls: the kernel-library emulations by library name, then
// the exports of loaded modules.
#include <cctype>

#include "hex_text.h"
#include "iop_emulator_impl.h"
#include "kiln/iop/detail/iop_memory_libraries.h"
#include "kiln/iop/detail/iop_sysclib.h"
#include "kiln/iop/detail/iop_vblank.h"

namespace kiln::iop::detail {
namespace {

// Only name is lowered, so library must be given in lower case. The cast is needed because tolower
// is undefined for negative char values.
bool isLibrary(std::string_view name, std::string_view library) {
    if (name.size() != library.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != library[i]) return false;
    }
    return true;
}

}  // namespace

// The routes in their order: a family that answers conclusively ends the
// search (handled, or returned to the caller with v0 unchanged); the others
// fall through to the next route when they do not handle the function.
int32_t IopEmulator::Impl::dispatchIrxImport(const IopImportStub& import, IopCpuContext& context) {
    const std::string& library = import.libraryName;
    uint32_t function = import.functionIndex;
    uint32_t& v0 = context.gpr[kRegV0];
    auto conclusive = [](bool handled) { return handled ? kImportHandled : kImportNotHandled; };
    if (isLibrary(library, "sysmem") && sysmemHle(function, context, memory_, *host_)) return kImportHandled;
    if (isLibrary(library, "cdvdman") && cdvdman_.cdvdmanHle(function, context)) {
        // The completion is queued kIopCompletionCallbackDelay cycles ahead instead of being
        // delivered here, so the guest gets the import's return value first.
        CdvdCompletion completion = cdvdman_.takePendingCompletion();
        if (completion.pending) {
            DeferredGuestCall delivery;
            delivery.cdvdmanCompletion = true;
            scheduleDeferredCall(cycles_ + kIopCompletionCallbackDelay, delivery);
        }
        return kImportHandled;
    }
    if (isLibrary(library, "loadcore") && loadcoreHle(function, context)) return kImportHandled;
    if (isLibrary(library, "thbase") || isLibrary(library, "threadman")) {
        return conclusive(threads_.thbaseHle(function, context, cycles_));
    }
    if (isLibrary(library, "thsemap")) return conclusive(threads_.thsemapHle(function, context));
    if (isLibrary(library, "thevent")) return conclusive(threads_.theventHle(function, context));
    if (isLibrary(library, "sifcmd")) return conclusive(sif_.sifcmdHle(function, context));
    if (isLibrary(library, "intrman") && interrupts_.intrmanHle(function, context, *this)) return kImportHandled;
    // These two calls are answered with 0 and have no other effect. Other secrman functions go on
    // to the export lookup.
    if (isLibrary(library, "secrman") && (function == 4 || function == 5)) {
        v0 = 0;
        return kImportHandled;
    }
    if (isLibrary(library, "modload") && function == 13) {
        v0 = 0;
        return kImportHandled;
    }
    if (isLibrary(library, "ioman") && ioman_.iomanHle(function, context, *this)) return kImportHandled;
    if (isLibrary(library, "sifman")) return conclusive(sif_.sifmanHle(function, context));
    if (isLibrary(library, "vblank") && vblankHle(function, context, cycles_, threads_)) return kImportHandled;
    if (isLibrary(library, "timrman") && timers_.timrmanHle(function, context, cycles_)) return kImportHandled;
    // Every dmacman function is answered with 0, so a loaded module exporting that library name is
    // not consulted.
    if (isLibrary(library, "dmacman")) {
        v0 = 0;
        return kImportHandled;
    }
    if (isLibrary(library, "stdio") && stdioHle(function, context, memory_, *host_)) return kImportHandled;
    if (isLibrary(library, "sysclib")) return conclusive(sysclibHle(function, context, memory_));
    if (isLibrary(library, "heaplib") && heaplibHle(function, context, memory_)) return kImportHandled;

    // Reached when no route above has ended the search. A family marked conclusive does not get
    // here even for functions it refuses.
    uint32_t exported =
        exports_.lookupExport(import.libraryName, import.functionIndex, import.version | kExportSameMajor);
    if (exported != 0) {
        // Execution moves into the module's export with the argument registers and ra unchanged,
        // so its return goes straight to the importing code. Clearing branchPending keeps a jump
        // already begun in the stub from replacing the new pc.
        context.pc = exported;
        context.branchPending = false;
        return kImportEnteredExport;
    }
    host_->log(kIopLogWarning, "[IOP] unhandled import " + import.libraryName + ":" +
                                   std::to_string(import.functionIndex) + " version=0x" + hexText(import.version) +
                                   " pc=0x" + hexText(context.pc));
    // Here an unhandled call reads as 0 to the guest, while the conclusive families leave v0 as it
    // was.
    context.gpr[kRegV0] = 0;
    return kImportNotHandled;
}

// Returning false leaves v0 alone and lets dispatchIrxImport try the loaded modules' exports.
// Numbers from 3 to 27 without a case of their own are answered with 0, so the cases that return
// false have to be listed.
bool IopEmulator::Impl::loadcoreHle(uint32_t functionIndex, IopCpuContext& context) {
    uint32_t a0 = context.gpr[kRegA0];
    uint32_t& v0 = context.gpr[kRegV0];
    if (functionIndex < 3 || functionIndex > 27) return false;
    switch (functionIndex) {
    case 6:
    // The guest convention is 0 for success and -1 for failure, the reverse of the bool that the
    // export table returns.
    case 10: v0 = exports_.registerLibrary(a0) ? 0 : static_cast<uint32_t>(-1); return true;
    case 7: v0 = exports_.releaseLibrary(a0) ? 0 : static_cast<uint32_t>(-1); return true;
    case 11: {
        v0 = 0;
        // 0x1FFFEC is 0x200000 minus 20, which leaves room for the 20-byte header: the version is
        // at offset 8 and the name fills offsets 12 to 19. A null or higher address gets the
        // answer 0.
        if (a0 == 0 || IopMemory::physical(a0) > 0x1FFFEC) return true;
        uint32_t version = memory_.read16(a0 + 8);
        std::string name = memory_.readString(a0 + 12, 8);
        uint32_t table = exports_.queryLibraryTable(name, version);
        // The guest receives the address just past the 20-byte header, not the header itself; an
        // unknown library leaves the 0 set above.
        if (table != 0) v0 = table + 20;
        return true;
    }
    case 27: v0 = static_cast<uint32_t>(exports_.setLibraryMode(a0, context.gpr[kRegA1])); return true;
    case 18:
    case 19:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26: return false;
    default: v0 = 0; return true;
    }
}

}  // namespace kiln::iop::detail
