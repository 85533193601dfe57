// The supported game's profile as the runtime sees it: the bindings (which
// the generator has already turned into wrappers; the runtime only reads
// them, to find where a handler is bound), the guest pcs it hooks in at, the
// addresses and sizes of the game's data that handlers and patches rely on,
// and the range of plausible return addresses.
//
// The data file is game_profile.txt beside this header, the one eegen reads
// as the game's binding list. At build time eegen turns it into the tables
// below (kGameProfileTables, in a generated unit), so the runtime holds no
// address of the game itself.
//
//   const uint32_t word = gameProfile().dataOr("spin-hint-busy", 0);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct GameProfileBinding {
  uint32_t address;
  const char* handler;     // C++ name, "" for a report binding
  const char* reportName;  // "" unless the call reports itself
};

struct GameProfileValue {
  const char* name;
  uint32_t value;
};

// What the generated unit defines, field by field as eegen writes it.
struct GameProfileTables {
  const char* sourceName;
  bool hasTableBounds;
  uint32_t tableBase;
  uint32_t tableEnd;  // exclusive
  bool hasReturnRange;
  uint32_t returnLow;
  uint32_t returnHigh;  // inclusive
  const GameProfileBinding* bindings;
  uint32_t bindingCount;
  const GameProfileValue* hooks;
  uint32_t hookCount;
  const GameProfileValue* data;
  uint32_t dataCount;
};

extern const GameProfileTables kGameProfileTables;

struct AddressRange {
  uint32_t low;
  uint32_t high;
};

class GameProfile {
 public:
  explicit constexpr GameProfile(const GameProfileTables& tables) : t_(tables) {}

  std::span<const GameProfileBinding> bindings() const { return {t_.bindings, t_.bindingCount}; }
  std::span<const GameProfileValue> hooks() const { return {t_.hooks, t_.hookCount}; }
  std::span<const GameProfileValue> data() const { return {t_.data, t_.dataCount}; }

  std::optional<uint32_t> hook(std::string_view name) const;
  std::optional<uint32_t> dataValue(std::string_view name) const;
  uint32_t dataOr(std::string_view name, uint32_t fallback) const { return dataValue(name).value_or(fallback); }
  // The guest addresses bound to a handler (its C++ name), ascending.
  std::vector<uint32_t> addressesOf(std::string_view handler) const;

  // [base, end) of the guest-PC table the code is generated for.
  std::optional<AddressRange> tableBounds() const;
  // [low, high] of the plausible return addresses.
  std::optional<AddressRange> returnRange() const;
  const char* sourceName() const { return t_.sourceName; }

 private:
  const GameProfileTables& t_;
};

// The supported game's profile.
const GameProfile& gameProfile();
