/*
 * Collects what is read from a file descriptor, starting at a read that begins with a VAG magic,
 * and hands it to a voice receiver on close. onRead opens or extends a capture and onClose
 * delivers and drops it; the table's state is shared under mutex_.
 */
#include "vag_capture.h"

#include <cstring>
#include <utility>

namespace ps2_stubs {

bool beginsWithVagMagic(const uint8_t* bytes, size_t count) {
  return count >= 4 && (std::memcmp(bytes, "VAGp", 4) == 0 || std::memcmp(bytes, "pGAV", 4) == 0);
}

VagCaptureTable& VagCaptureTable::processDefault() {
  static VagCaptureTable table;
  return table;
}

void VagCaptureTable::setVoiceHandOff(VagVoiceHandOff handOff) {
  std::lock_guard lock(mutex_);
  handOff_ = std::move(handOff);
}

void VagCaptureTable::onRead(int32_t fd, uint32_t guestAddress, const uint8_t* bytes, size_t count) {
  std::lock_guard lock(mutex_);
  if (const auto it = captures_.find(fd); it != captures_.end()) {
    // held never grows past the bound, so the subtraction below cannot wrap.
    std::vector<uint8_t>& held = it->second.bytes;
    // A read that would overflow the bound adds nothing; a smaller one later still may.
    if (count <= kMaxCaptureBytes - held.size()) held.insert(held.end(), bytes, bytes + count);
    return;
  }
  if (!beginsWithVagMagic(bytes, count)) return;
  // The address of this first read is kept; later reads add bytes only. If this read is over the
  // bound, the entry stays with no bytes.
  VagCapture& capture = captures_[fd];
  capture.guestAddress = guestAddress;
  if (count <= kMaxCaptureBytes) capture.bytes.assign(bytes, bytes + count);
}

void VagCaptureTable::onClose(int32_t fd, const VagVoiceHandOff& receiver) {
  std::lock_guard lock(mutex_);
  const auto it = captures_.find(fd);
  if (it == captures_.end()) return;
  const VagCapture& capture = it->second;
  // An installed hand-off takes precedence over the caller's receiver.
  const VagVoiceHandOff& to = handOff_ ? handOff_ : receiver;
  // The magic is tested again because a capture whose first read was too large holds only later
  // bytes. The pointer is good only during the call, as the entry is erased right after.
  if (to && capture.bytes.size() >= kMinVoiceBytes && beginsWithVagMagic(capture.bytes.data(), capture.bytes.size()))
    to(capture.bytes.data(), capture.bytes.size(), capture.guestAddress);
  captures_.erase(it);
}

bool VagCaptureTable::hasCapture(int32_t fd) const {
  std::lock_guard lock(mutex_);
  return captures_.count(fd) != 0;
}

size_t VagCaptureTable::captureSize(int32_t fd) const {
  std::lock_guard lock(mutex_);
  const auto it = captures_.find(fd);
  return it == captures_.end() ? 0 : it->second.bytes.size();
}

}  // namespace ps2_stubs
