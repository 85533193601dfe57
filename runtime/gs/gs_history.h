#pragma once
// What the GS front end shows the debugger: a ring of the last 512 events that
// passed through it (GIF tags, register writes, draws, transfers, display
// refreshes) and a consistent copy of its register state.
//
// The ring has no lock of its own: the front end records and copies under its
// GS lock. Capture starts paused; a paused ring costs its caller one flag test.

#include <array>
#include <cstdint>
#include <vector>

#include "gs_records.h"

enum GsHistoryKind : uint8_t {
  kGsHistoryGifTag = 0,
  kGsHistoryRegisterWrite = 1,
  kGsHistoryDraw = 2,
  kGsHistoryTransfer = 3,
  kGsHistoryDisplayRefresh = 4,
};

struct GsHistoryEntry {
  uint64_t sequence = 0;  // 1 for the first entry after construction or clearing
  uint64_t tick = 0;      // the vertical-blank count when recorded (0 without a privileged block)
  uint32_t frame = 0;     // changes of tick between recorded entries since clearing
  uint8_t kind = 0;

  // Register write.
  uint8_t registerNumber = 0;
  uint64_t registerValue = 0;

  // GIF tag.
  uint32_t packetLength = 0;
  uint32_t NLOOP = 0;
  uint8_t FLG = 0;
  uint8_t NREG = 0;  // 0 taken as 16

  // Every kind: the attributes in force and the context CTXT selects.
  uint8_t type = 0, IIP = 0, TME = 0, FGE = 0, ABE = 0, AA1 = 0, FST = 0, CTXT = 0;
  uint8_t FIX = 0;
  GsFrame frameRegister;  // FRAME
  GsZbuf zbuf;
  GsTex0 tex0;
  GsScissor scissor;
  uint64_t TEST = 0, ALPHA = 0;

  // Draw: over the vertices the primitive needed.
  uint32_t vertexCount = 0;
  float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  double zMin = 0, zMax = 0;
  uint8_t alphaMin = 0, alphaMax = 0;

  // Every kind: the transfer registers, and the backend's view of the transfer.
  GsTransferSetup transfer;
  uint32_t transferDirection = kGsTransferIdle;
  uint32_t transferTotalPixels = 0;

  // Display refresh.
  uint32_t displayFBP = 0, sourceFBP = 0, width = 0, height = 0;
  uint8_t preferred = 0;
};

struct GsStateSnapshot {
  GsDrawContext context1, context2;
  uint8_t type = 0, IIP = 0, TME = 0, FGE = 0, ABE = 0, AA1 = 0, FST = 0, CTXT = 0;
  uint8_t FIX = 0;
  uint8_t TA0 = 0, AEM = 0, TA1 = 0;
  GsTexClut texclut;
  uint64_t SCANMSK = 0, DIMX = 0, DTHE = 0, COLCLAMP = 0;
  GsTransferSetup transfer;  // BITBLTBUF, TRXPOS with DIR, TRXREG, TRXDIR
  // From the backend's transferStatus (direction 3 and the rest 0 without one).
  uint32_t transferDirection = kGsTransferIdle;
  uint32_t transferX = 0, transferY = 0, transferTotalPixels = 0, transferDonePixels = 0;
  uint32_t lastDisplayBaseBytes = 0;  // the front end keeps no value for it
  GsPreferredSource preferred;
  // The display image last kept.
  uint32_t displayWidth = 0, displayHeight = 0, displayFBP = 0, displaySourceFBP = 0;
  uint8_t displayPreferred = 0;
  uint8_t hasPicture = 0;
  uint64_t localToHostBytesPending = 0;
};

class GsHistoryRing {
 public:
  static constexpr uint32_t kCapacity = 512;

  bool paused() const { return paused_; }
  void setPaused(bool paused) { paused_ = paused; }

  // Stamps the entry with the next sequence number, the tick and the frame
  // counter and stores it, overwriting the oldest once the ring is full.
  // Nothing while paused.
  void record(GsHistoryEntry entry, uint64_t tick);
  // The entries held, oldest first.
  std::vector<GsHistoryEntry> copy() const;
  // Empties the ring and restarts the counters; the pause flag stays.
  void clear();

 private:
  static constexpr uint64_t kNoTick = ~uint64_t(0);

  std::array<GsHistoryEntry, kCapacity> entries_{};
  uint32_t writeIndex_ = 0;
  uint32_t count_ = 0;
  uint64_t nextSequence_ = 1;
  uint32_t frame_ = 0;
  uint64_t lastTick_ = kNoTick;
  bool paused_ = true;
};
