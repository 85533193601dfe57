/*
 * Answers lookups by name or by handler over the attached profile tables, using linear scans. The
 * holder keeps only a pointer, so the tables must outlive it. Without tables the span accessors
 * return empty spans, which lets the lookups built on them run without a null check of their own.
 */
#include "game_profile.h"

#include <algorithm>
#include <cstdio>

namespace {

// With constinit, a change that needed run-time initialisation would fail to compile instead of
// wiping out tables attached earlier during start-up.
constinit GameProfile processProfile;

std::optional<uint32_t> find(std::span<const GameProfileValue> values, std::string_view name) {
  // The first entry wins when a name occurs twice.
  for (const GameProfileValue& v : values) {
    if (name == v.name) return v.value;
  }
  return std::nullopt;
}

}  // namespace

bool GameProfile::attach(const GameProfileTables& tables) {
  // Only the pointer is tested, so attaching the same tables a second time is refused as well.
  if (t_ != nullptr) {
    std::fprintf(stderr, "[game-profile] refusing the profile of %s: %s is already registered\n",
                 tables.sourceName, t_->sourceName);
    return false;
  }
  t_ = &tables;
  return true;
}

std::span<const GameProfileBinding> GameProfile::bindings() const {
  if (t_ == nullptr) return {};
  return {t_->bindings, t_->bindingCount};
}

std::span<const GameProfileValue> GameProfile::hooks() const {
  if (t_ == nullptr) return {};
  return {t_->hooks, t_->hookCount};
}

std::span<const GameProfileValue> GameProfile::data() const {
  if (t_ == nullptr) return {};
  return {t_->data, t_->dataCount};
}

std::optional<uint32_t> GameProfile::hook(std::string_view name) const { return find(hooks(), name); }

std::optional<uint32_t> GameProfile::dataValue(std::string_view name) const { return find(data(), name); }

std::vector<uint32_t> GameProfile::addressesOf(std::string_view handler) const {
  std::vector<uint32_t> out;
  for (const GameProfileBinding& b : bindings()) {
    if (handler == b.handler) out.push_back(b.address);
  }
  // Nothing here requires the bindings to be in address order, so the ascending result comes from
  // this sort; duplicates stay in.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<AddressRange> GameProfile::tableBounds() const {
  // A separate flag marks a missing range, which leaves 0 usable as a bound.
  if (t_ == nullptr || !t_->hasTableBounds) return std::nullopt;
  return AddressRange{t_->tableBase, t_->tableEnd};
}

std::optional<AddressRange> GameProfile::returnRange() const {
  if (t_ == nullptr || !t_->hasReturnRange) return std::nullopt;
  return AddressRange{t_->returnLow, t_->returnHigh};
}

GameProfile& processGameProfile() { return processProfile; }

const GameProfile& gameProfile() { return processProfile; }
