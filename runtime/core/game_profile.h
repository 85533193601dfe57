// The profile of the executable this program carries, as the runtime sees
// it: the bindings (which the generator has already turned into wrappers; the
// runtime only reads them, to find where a handler is bound), the guest pcs
// it hooks in at, the addresses and sizes of the guest data that handlers and
// patches rely on, and the range of plausible return addresses.
//
// Each generated program carries its own: the game's is
// runtime/core/game_profile.txt, the demo's and each test guest's its own
// binding list. eegen writes the tables into the generated code and its
// registration object attaches them to the process's profile before the
// entry runs (ee_runtime::registerGameProfile). A program without generated
// code carries an empty profile: no hooks, no data, no return range.
//
//   const uint32_t word = gameProfile().dataOr("spin-hint-busy", 0);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "game_profile_tables.h"

struct AddressRange {
  uint32_t low;
  uint32_t high;
};

class GameProfile {
 public:
  constexpr GameProfile() = default;
  explicit constexpr GameProfile(const GameProfileTables& tables) : t_(&tables) {}
  GameProfile(const GameProfile&) = delete;
  GameProfile& operator=(const GameProfile&) = delete;

  // Takes the tables once. False, with a message on the standard error
  // stream, when tables are already attached; the holder then keeps them.
  bool attach(const GameProfileTables& tables);
  bool attached() const { return t_ != nullptr; }

  std::span<const GameProfileBinding> bindings() const;
  std::span<const GameProfileValue> hooks() const;
  std::span<const GameProfileValue> data() const;

  std::optional<uint32_t> hook(std::string_view name) const;
  std::optional<uint32_t> dataValue(std::string_view name) const;
  uint32_t dataOr(std::string_view name, uint32_t fallback) const { return dataValue(name).value_or(fallback); }
  // The guest addresses bound to a handler (its C++ name), ascending.
  std::vector<uint32_t> addressesOf(std::string_view handler) const;

  // [base, end) of the guest-PC table the code is generated for.
  std::optional<AddressRange> tableBounds() const;
  // [low, high] of the plausible return addresses.
  std::optional<AddressRange> returnRange() const;
  // The binding list's file name; "" when nothing is attached.
  const char* sourceName() const { return t_ ? t_->sourceName : ""; }

 private:
  const GameProfileTables* t_ = nullptr;
};

// The profile generated code registers into; constant-initialised like the
// guest-PC table, so registration may run before this unit's own
// initialisation.
GameProfile& processGameProfile();

// The carried profile (processGameProfile()).
const GameProfile& gameProfile();
