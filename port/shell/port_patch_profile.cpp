#include "port_patch_profile.h"

#include <array>

#include "port_patches.h"

const PortPatchAddresses& portPatchAddresses() {
  static const PortPatchAddresses addresses = [] {
    PortPatchAddresses a;
    a.nearDistance = 0x5C328C;
    a.angleFactor = 0x5C33B0;
    a.referenceDepth = 0x5C3554;
    a.planeCornerIndices = 0x551980;
    a.corners = 0x8512B0;
    a.sphere = 0x851370;
    a.planes = 0x851380;
    a.lookRateTable = 0x76F528;
    a.lookRateRecordBytes = 68;
    a.zoneTablePointer = 0x5C66C8;
    a.zoneTableRow = 0x5C66D0;
    return a;
  }();
  return addresses;
}

std::span<const PortPatchBinding> portPatchBindings() {
  static const std::array<PortPatchBinding, 5> bindings{{
      {0x3FCC90, "buildCullFrustum", &port_patches::buildCullFrustum},
      {0x1BFD30, "scaleLookRate0", &port_patches::scaleLookRate0},
      {0x1BFCF0, "scaleLookRate1", &port_patches::scaleLookRate1},
      {0x43C678, "setupProjection", &port_patches::setupProjection},
      {0x3FD410, "zoneVisible", &port_patches::zoneVisible},
  }};
  return bindings;
}
