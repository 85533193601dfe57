/*
 * Turns a guest load request in a0 to a2 into one call on the runtime and one signed result. The
 * path or image key is worked out first, then the argument block is copied to host memory, then
 * the runtime loads the module. answerLoad records a success in the registry and passes the id on;
 * a failure at any of these steps answers -1 and records nothing.
 */
#include "sif_module_loading.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "context_words.h"
#include "ee_syscall_abi.h"
#include "guest_memory_access.h"
#include "kiln/iop/iop_records.h"
#include "ps2_runtime.h"
#include "sif_module_registry.h"

namespace ps2_stubs {
namespace {

using ee_syscall_abi::setResult;

constexpr uint64_t kKeyHashStart = 0x14650FB0739D0383ull;
constexpr uint64_t kKeyHashPrime = 0x100000001B3ull;

uint32_t reg(const R5900Context* ctx, int r) { return gprLow32(*ctx, r); }

// The argument bytes of a load request: empty for length 0, nullopt when
// the request is bad (a length above 64 KiB or negative, block 0, a byte
// without a host location).
std::optional<std::vector<uint8_t>> argumentBytes(uint8_t* rdram, uint32_t length, uint32_t block) {
  std::vector<uint8_t> bytes;
  // Length 0 succeeds before the block address is looked at, so a request without arguments may
  // carry any a2.
  if (length == 0) return bytes;
  // The comparison is unsigned, so a length of -1 arrives as 0xFFFFFFFF and fails the same upper
  // limit.
  if (block == 0 || length > kModuleArgumentsMaxLength || rdram == nullptr) return std::nullopt;
  bytes.resize(length);
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t* byte = guestHostLocation(rdram, block + i);
    if (byte == nullptr) return std::nullopt;
    bytes[i] = *byte;
  }
  return bytes;
}

int32_t answerLoad(const kiln::iop::IopModuleLoadResult& result, const std::string& name, const char* tag) {
  // An id below 1 counts as failure even when the request was handled, which also keeps ids that
  // track would refuse out of it.
  if (!result.handled || result.moduleId < 1) return -1;
  SifModuleRegistry& registry = SifModuleRegistry::instance();
  registry.track(name, result.moduleId);
  registry.log(tag, result.moduleId, name, 1);
  return result.moduleId;
}

}  // namespace

std::string moduleBufferKey(const uint8_t* rdram, uint32_t imageAddress) {
  uint64_t hash = kKeyHashStart;
  for (uint32_t i = 0; i < kModuleKeyImageBytes; ++i) {
    // The mask folds mirrors together, so an image at 0x80100000 gets the same key as one at
    // 0x00100000. rdram is not tested here; the caller must do that.
    hash ^= rdram[(imageAddress + i) & 0x1FFFFFFu];
    hash *= kKeyHashPrime;
  }
  char key[40];
  std::snprintf(key, sizeof key, "iopbuf:fnv64:%016" PRIx64, hash);
  return key;
}

void SifLoadModule(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t pathAddress = reg(ctx, ee_reg::kA0);
  const std::string path = pathAddress != 0 && rdram != nullptr
                               ? readMaskedRdramString(rdram, pathAddress, kModulePathMaxLength)
                               : std::string();
  if (path.empty()) return setResult(ctx, -1);
  const auto arguments = argumentBytes(rdram, reg(ctx, ee_reg::kA1), reg(ctx, ee_reg::kA2));
  if (!arguments || runtime == nullptr) return setResult(ctx, -1);
  const auto result = runtime->loadIopModule(path, arguments->empty() ? nullptr : arguments->data(),
                                             static_cast<int32_t>(arguments->size()));
  setResult(ctx, answerLoad(result, path, "load-emulated"));
}

void SifLoadModuleBuffer(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
  const uint32_t image = reg(ctx, ee_reg::kA0);
  if (rdram == nullptr || image == 0) return setResult(ctx, -1);
  // The key only names the module in the registry; the runtime is given the image address itself.
  const std::string key = moduleBufferKey(rdram, image);
  const auto arguments = argumentBytes(rdram, reg(ctx, ee_reg::kA1), reg(ctx, ee_reg::kA2));
  if (!arguments || runtime == nullptr) return setResult(ctx, -1);
  const auto result = runtime->loadIopModuleBuffer(image, arguments->empty() ? nullptr : arguments->data(),
                                                   static_cast<int32_t>(arguments->size()));
  setResult(ctx, answerLoad(result, key, "load-buffer-emulated"));
}

}  // namespace ps2_stubs
