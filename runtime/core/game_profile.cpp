#include "game_profile.h"

#include <algorithm>

namespace {

std::optional<uint32_t> find(std::span<const GameProfileValue> values, std::string_view name) {
  for (const GameProfileValue& v : values) {
    if (name == v.name) return v.value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> GameProfile::hook(std::string_view name) const { return find(hooks(), name); }

std::optional<uint32_t> GameProfile::dataValue(std::string_view name) const { return find(data(), name); }

std::vector<uint32_t> GameProfile::addressesOf(std::string_view handler) const {
  std::vector<uint32_t> out;
  for (const GameProfileBinding& b : bindings()) {
    if (handler == b.handler) out.push_back(b.address);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<AddressRange> GameProfile::tableBounds() const {
  if (!t_.hasTableBounds) return std::nullopt;
  return AddressRange{t_.tableBase, t_.tableEnd};
}

std::optional<AddressRange> GameProfile::returnRange() const {
  if (!t_.hasReturnRange) return std::nullopt;
  return AddressRange{t_.returnLow, t_.returnHigh};
}

const GameProfile& gameProfile() {
  static constexpr GameProfile profile(kGameProfileTables);
  return profile;
}
