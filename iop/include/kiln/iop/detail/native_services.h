// The native services that answer the game's IOP RPCs without IOP code.
#pragma once

#include <cstdint>
#include <memory>

#include "kiln/iop/iop_host.h"
#include "kiln/iop/detail/iop_service.h"

namespace kiln::iop::detail {

inline constexpr uint32_t kMcservSid = 0x80000400;
inline constexpr uint32_t kMcservSecondSid = 0x80000480;
inline constexpr uint32_t kDbcmanSid = 0x80001300;
inline constexpr uint32_t kLibSdSid = 0x80000701;

inline constexpr uint32_t kDbcmanCheckVersion = 0x80001363;
inline constexpr uint32_t kDbcmanReportedVersion = 784;  // 0x310

// The memory-card server: function numbers 1-20 and 112-128, 254 side by side.
std::unique_ptr<IopService> makeMcservService(IopHost& host);
// The dbcman family: answers the version check, logs the rest.
std::unique_ptr<IopService> makeDbcmanService(IopHost& host);
// The sound library: the work is the host's sound unit.
std::unique_ptr<IopService> makeLibSdService(IopHost& host);

}  // namespace kiln::iop::detail
