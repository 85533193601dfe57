// What the media disc fixture holds, shared by the tree writer and the tests.
#pragma once

#include "adx_fixture.h"

namespace media_test {

// The version 4 loop laid over the 440 Hz tone: from 0.25 s to 2 s.
inline AdxLayout loopV4Layout() {
  AdxLayout l;
  l.version = 4;
  l.firstBlockOffset = 0x40;
  l.loopFlag = 1;
  l.loopStart = 11025;
  l.loopEnd = 88200;
  return l;
}

// Order of the files in SOUND/BGM.AFS.
enum BgmEntry { kBgmTone = 0, kBgmLoop = 1, kBgmReadme = 2, kBgmForeign = 3, kBgmThreeChannels = 4, kBgmCount = 5 };

}  // namespace media_test
