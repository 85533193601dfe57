// The console's CD library over the disc image and loose host files: sector
// numbers below the pseudo range are image sectors (byte offset sector x
// 2048), those of registered loose files stand for their bytes. Reads finish
// before the handler returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "cd_state.h"
#include "ps2_recompiled.h"

// Operations the handlers are built from; the caller holds state.mutex.
// Reads bytes of a host file, the rest of the destination zero when the file
// is shorter. Sets lastError.
bool readHostFileAt(CdState& state, const std::filesystem::path& path, uint64_t offset, void* dst,
                    uint64_t count);
// The disc image's size in whole sectors, cached per image path.
bool cdImageSizeInSectors(CdState& state, uint64_t& sectors);
// In a registered file's range, or below the image's known sector count.
bool cdIsReadableLbn(CdState& state, uint32_t lbn);
// Reads `bytes` bytes for the request (first sector, sector count).
bool cdReadSectors(CdState& state, uint32_t lbn, uint32_t count, uint8_t* dst, uint64_t bytes);
// Writes the 32-byte file record {lsn, size, name[16], date[8]} at a guest
// address; false when the 32 bytes are not wholly in RDRAM or the scratchpad.
bool fillCdFileRecord(uint8_t* rdram, uint32_t address, std::string_view guestPath,
                      const CdRegisteredFile& file);

namespace ps2_stubs {

// Each writes its result to v0 as a whole register (sign-extended, upper half
// zero) and holds the CD state's mutex for the call.
void cdInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void cdSetMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sceCdRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void cdSeek(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void cdGetLastError(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The loose-file search, used when no disc image is configured.
void sceCdSearchFile(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The bound file search: answered from the disc image when one is
// configured, else handed to sceCdSearchFile.
void sceCdSearchFileOverride(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

}  // namespace ps2_stubs
