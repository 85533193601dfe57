// Sound data that the game reads through a fio descriptor and that begins
// with a VAG header, gathered per descriptor and handed over as one voice
// when the descriptor is closed. The voice player learns its voices this way,
// keyed by the guest address the first part was read to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ps2_stubs {

struct VagCapture {
  std::vector<uint8_t> bytes;
  uint32_t guestAddress = 0;  // buffer of the read that began the capture
};

// Receives a closed capture: its bytes, their count and the guest address.
// The voice player's cacheVoice goes here; it runs under the capture mutex.
using VagVoiceHandOff = std::function<void(const uint8_t* bytes, size_t size, uint32_t guestAddress)>;

class VagCaptureTable {
 public:
  static constexpr size_t kMaxCaptureBytes = 16u * 1024 * 1024;
  static constexpr size_t kMinVoiceBytes = 48;  // one VAG header

  static VagCaptureTable& processDefault();

  // Who receives the voices in place of the closing caller's receiver (a
  // test's probe); none by default.
  void setVoiceHandOff(VagVoiceHandOff handOff);

  // After a successful read of `count` bytes to `guestAddress`.
  void onRead(int32_t fd, uint32_t guestAddress, const uint8_t* bytes, size_t count);
  // After the descriptor was closed: hands a capture of a voice to the
  // installed hand-off, else to `receiver` (the runtime's voice player), and
  // forgets the descriptor's capture in every case.
  void onClose(int32_t fd, const VagVoiceHandOff& receiver = {});

  bool hasCapture(int32_t fd) const;
  size_t captureSize(int32_t fd) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<int32_t, VagCapture> captures_;
  VagVoiceHandOff handOff_;
};

// "VAGp", in either byte order.
bool beginsWithVagMagic(const uint8_t* bytes, size_t count);

}  // namespace ps2_stubs
