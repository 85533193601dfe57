/*
 * Turns names from the carried profile into the guest addresses the port's handlers work with.
 * Each public function fills a function-local static at its first call, so a name is looked up,
 * and its absence reported, once per process. After that every caller shares the same constant
 * data: handlers take their data addresses from portPatchAddresses(), while portPatchBindings()
 * pairs each handler with the routine entry it stands in for. A missing name yields 0 and does not
 * stop the start-up.
 */
#include "port_patch_profile.h"

#include <array>
#include <cstdio>

#include "game_profile.h"
#include "port_patches.h"

namespace {

// A missing entry leaves 0, which the handlers treat as "no such data"; it
// is a fault of the carried profile, so it is said once.
uint32_t profileData(const char* name) {
  const std::optional<uint32_t> v = gameProfile().dataValue(name);
  if (!v) {
    std::fprintf(stderr, "[port-patches] the carried profile (%s) has no data '%s'\n", gameProfile().sourceName(),
                 name);
  }
  return v.value_or(0);
}

// A handler bound at several addresses yields just the first one; 0 means the profile binds none.
uint32_t profileEntry(const char* handler) {
  const std::vector<uint32_t> at = gameProfile().addressesOf(handler);
  if (at.empty()) {
    std::fprintf(stderr, "[port-patches] the carried profile (%s) does not bind %s\n", gameProfile().sourceName(),
                 handler);
  }
  return at.empty() ? 0 : at.front();
}

}  // namespace

const PortPatchAddresses& portPatchAddresses() {
  static const PortPatchAddresses addresses = [] {
    PortPatchAddresses a;
    a.nearDistance = profileData("camera-near-distance");
    a.angleFactor = profileData("camera-angle-factor");
    a.referenceDepth = profileData("camera-reference-depth");
    a.planeCornerIndices = profileData("frustum-plane-corner-indices");
    a.corners = profileData("frustum-corners");
    a.sphere = profileData("frustum-sphere");
    a.planes = profileData("frustum-planes");
    a.lookRateTable = profileData("look-rate-table");
    a.lookRateRecordBytes = profileData("look-rate-record-bytes");
    a.zoneTablePointer = profileData("zone-table-pointer");
    a.zoneTableRow = profileData("zone-table-row");
    return a;
  }();
  return addresses;
}

std::span<const PortPatchBinding> portPatchBindings() {
  // The array keeps all five rows even when the profile lacks a handler, so whoever walks the span
  // must expect a guestEntry of 0. The static storage keeps the returned span valid.
  static const std::array<PortPatchBinding, 5> bindings{{
      {profileEntry("port_patches::buildCullFrustum"), "buildCullFrustum", &port_patches::buildCullFrustum},
      {profileEntry("port_patches::scaleLookRate0"), "scaleLookRate0", &port_patches::scaleLookRate0},
      {profileEntry("port_patches::scaleLookRate1"), "scaleLookRate1", &port_patches::scaleLookRate1},
      {profileEntry("port_patches::setupProjection"), "setupProjection", &port_patches::setupProjection},
      {profileEntry("port_patches::zoneVisible"), "zoneVisible", &port_patches::zoneVisible},
  }};
  return bindings;
}
