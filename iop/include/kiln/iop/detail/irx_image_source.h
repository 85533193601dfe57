// Where IRX bytes come from: a host file named by a guest path, or an ELF
// image the EE side left in its own memory.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kiln/iop/iop_host.h"

namespace kiln::iop::detail {

inline constexpr uint64_t kIrxMaximumFileSize = 0x4000000;  // 64 MiB

// The whole file behind a guest path, 1 byte to 64 MiB. A path the host cannot
// resolve inside its roots fails: the guest path is never opened as it stands.
bool readIrxFromPath(IopHost& host, std::string_view guestPath, std::vector<uint8_t>& image);

// An ELF image in EE memory, sized from its own headers (at most 64 MiB).
bool readIrxFromEe(IopHost& host, uint32_t eeAddress, std::vector<uint8_t>& image);

}  // namespace kiln::iop::detail
