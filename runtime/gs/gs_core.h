#pragma once
// The GS as the game sees it through the GIF: GsCore parses GIF packets, keeps
// the general registers of both drawing contexts and the shared ones,
// assembles vertices into primitives, latches the transfer registers, mirrors
// the pseudo registers, SIGNAL, FINISH and LABEL into the privileged block,
// and hands everything that makes pixels to its backend (GSRasterBackend).
// It also turns the display registers into a picture and keeps it for the
// window, and records a history ring for the debugger.
//
//   GsCore gs;                              // a software rasterizer behind it
//   gs.attachLocalMemory(vram, 4 << 20, &privileged);
//   gs.processGifPacket(packet, length);   // registers, primitives, transfers
//   gs.refreshDisplay();                    // main thread, once per blank
//   gs.copyDisplayImage(pixels, w, h, ...);
//
// Threads and locks. Packets are parsed by whichever thread the GS stage
// gives them to (its own thread, or the submitting one when the stage is
// off); register writes and clears of the graphics library come from the
// game thread; the display refresh and readout run on the main thread. Three
// locks, always taken in this order:
//   - the GS lock (recursive): every register, the vertex queue, the history
//     ring and every backend call but those of the display refresh;
//   - the backend lock: the display refresh's flush, sync and present, and
//     setBackend (which holds the GS lock too), so a present runs while
//     packets are parsed and drawn, serialised only against a backend swap;
//   - the display lock: the kept picture.
// writeRegisterLocked and clearFrame first wait for the VIF1 worker and the GS
// stage to go idle (the idle wait), so they land after every packet submitted
// before them. Privileged words are written through relaxed atomics, the CSR
// bits and SIGLBLID's masked fields by atomic read-modify-writes: the game
// thread reads and writes them while the stage thread parses.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "gs_history.h"
#include "gs_raster_backend.h"
#include "gs_records.h"

struct GsPrivilegedRegisters;
class GsStage;

// Primitive attributes as the PRIM record, the PRMODE record (type unused) and
// the set in force hold them.
struct GsPrimAttributes {
  uint8_t type = 0, IIP = 0, TME = 0, FGE = 0, ABE = 0, AA1 = 0, FST = 0, CTXT = 0;
  uint8_t FIX = 0;
  bool operator==(const GsPrimAttributes&) const = default;

  // Into a record with fields of the same names (a primitive, a history
  // entry, the snapshot).
  template <class Record>
  void copyTo(Record& r) const {
    r.type = type;
    r.IIP = IIP;
    r.TME = TME;
    r.FGE = FGE;
    r.ABE = ABE;
    r.AA1 = AA1;
    r.FST = FST;
    r.CTXT = CTXT;
    r.FIX = FIX;
  }
};

// The front end's developer switches.
struct GsFrontEndSettings {
  bool drainEveryPacket = false;  // KILN_GS_DRAIN_PACKET set: the backend's flush before every packet
  uint32_t transferLogLines = 0;  // BMQAC_GSLOG n: a "[gsxfer]" line for each of the first n TRXDIR writes

  static GsFrontEndSettings fromLookup(const std::function<const char*(const char*)>& lookup);
  // Read from the environment once per process.
  static const GsFrontEndSettings& process();
};

// GS register numbers (the GS addresses) the front end names in its code.
enum GsRegister : uint8_t {
  kGsPRIM = 0x00,
  kGsRGBAQ = 0x01,
  kGsST = 0x02,
  kGsUV = 0x03,
  kGsXYZF2 = 0x04,
  kGsXYZ2 = 0x05,
  kGsTEX0_1 = 0x06,
  kGsTEX0_2 = 0x07,
  kGsCLAMP_1 = 0x08,
  kGsCLAMP_2 = 0x09,
  kGsFOG = 0x0A,
  kGsXYZF3 = 0x0C,
  kGsXYZ3 = 0x0D,
  kGsTEX1_1 = 0x14,
  kGsTEX1_2 = 0x15,
  kGsTEX2_1 = 0x16,
  kGsTEX2_2 = 0x17,
  kGsXYOFFSET_1 = 0x18,
  kGsXYOFFSET_2 = 0x19,
  kGsPRMODECONT = 0x1A,
  kGsPRMODE = 0x1B,
  kGsTEXCLUT = 0x1C,
  kGsSCANMSK = 0x22,
  kGsMIPTBP1_1 = 0x34,
  kGsMIPTBP1_2 = 0x35,
  kGsMIPTBP2_1 = 0x36,
  kGsMIPTBP2_2 = 0x37,
  kGsTEXA = 0x3B,
  kGsFOGCOL = 0x3D,
  kGsTEXFLUSH = 0x3F,
  kGsSCISSOR_1 = 0x40,
  kGsSCISSOR_2 = 0x41,
  kGsALPHA_1 = 0x42,
  kGsALPHA_2 = 0x43,
  kGsDIMX = 0x44,
  kGsDTHE = 0x45,
  kGsCOLCLAMP = 0x46,
  kGsTEST_1 = 0x47,
  kGsTEST_2 = 0x48,
  kGsPABE = 0x49,
  kGsFBA_1 = 0x4A,
  kGsFBA_2 = 0x4B,
  kGsFRAME_1 = 0x4C,
  kGsFRAME_2 = 0x4D,
  kGsZBUF_1 = 0x4E,
  kGsZBUF_2 = 0x4F,
  kGsBITBLTBUF = 0x50,
  kGsTRXPOS = 0x51,
  kGsTRXREG = 0x52,
  kGsTRXDIR = 0x53,
  kGsHWREG = 0x54,
  kGsDISPFB1 = 0x59,  // pseudo registers: written into the privileged block
  kGsDISPLAY1 = 0x5A,
  kGsDISPFB2 = 0x5B,
  kGsDISPLAY2 = 0x5C,
  kGsBGCOLOR = 0x5F,
  kGsSIGNAL = 0x60,
  kGsFINISH = 0x61,
  kGsLABEL = 0x62,
};

// PACKED register descriptors of a GIF tag.
enum GsPackedDescriptor : uint8_t {
  kGifPackedPRIM = 0x0,
  kGifPackedRGBAQ = 0x1,
  kGifPackedST = 0x2,
  kGifPackedUV = 0x3,
  kGifPackedXYZF2 = 0x4,
  kGifPackedXYZ2 = 0x5,
  kGifPackedFOG = 0xA,
  kGifPackedXYZF3 = 0xC,
  kGifPackedXYZ3 = 0xD,
  kGifPackedAD = 0xE,
  kGifPackedNOP = 0xF,
};

class GsCore {
 public:
  // With a new software rasterizer; starts no thread.
  GsCore();
  explicit GsCore(std::unique_ptr<GSRasterBackend> backend,
                  const GsFrontEndSettings& settings = GsFrontEndSettings::process());
  // Waits until the GS stage has parsed every packet it holds for this core.
  ~GsCore();
  GsCore(const GsCore&) = delete;
  GsCore& operator=(const GsCore&) = delete;

  // Keeps the three (and makes them the process's current ones, which the GS
  // dump reads), makes a software rasterizer when there is no backend, hands
  // the local memory to the backend and resets.
  void attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes, GsPrivilegedRegisters* privileged);
  // Register defaults; the backend flushes, syncs (reason 4) and resets; the
  // kept picture and the history ring are emptied (the pause flag stays).
  void reset();
  // Replaces the backend (a null one by a new software rasterizer): the old
  // one flushes, syncs (reason 4) and hands its copy of local memory back
  // before it goes; the new one receives the attached local memory.
  void setBackend(std::unique_ptr<GSRasterBackend> backend);
  // The wait of writeRegisterLocked and clearFrame: the runtime's wait for
  // the VIF1 worker and the GS stage. Empty (the default): the process's GS
  // stage only.
  void setIdleWait(std::function<void()> wait);

  // --- the packet path ----------------------------------------------------------
  // One GIF packet; nothing for null data, under 16 bytes or without a backend.
  void processGifPacket(const uint8_t* data, uint32_t length);
  // A register write from outside the packet path: waits for the idle wait
  // (unless it runs on the GS stage thread), then writeRegister.
  void writeRegisterLocked(uint8_t reg, uint64_t value);
  // The general register write and one PACKED qword, under the GS lock.
  void writeRegister(uint8_t reg, uint64_t value);
  void writePackedRegister(uint8_t descriptor, uint64_t lo, uint64_t hi);
  // Fills context 1's (or 2's) frame inside its scissor, after the idle wait;
  // what the backend answers (false without one).
  bool clearFrame(bool secondContext, uint32_t colour);
  // The four transfer registers in order, then every byte in one
  // writeTransferData; nothing for null data, 0 bytes or without a backend.
  void uploadImage(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir, const uint8_t* data,
                   uint32_t bytes);

  // --- the display ---------------------------------------------------------------
  // Builds the display request from the privileged block (with both FRAMEs
  // and the preferred source), has the backend flush, sync (reason 2) and
  // present under the backend lock, and keeps the picture.
  void refreshDisplay();
  // The last kept picture, width x height pixels packed row after row (R in
  // bits 0-7 through A in bits 24-31); false when there is none.
  bool copyDisplayImage(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height, uint32_t& displayFbp,
                        uint32_t& sourceFbp, bool& preferred) const;

  // --- local memory --------------------------------------------------------------
  bool hasLocalMemory() const;
  // Local memory with everything handed over drawn: after the GS stage's idle
  // wait (unless on the stage thread), the backend's flush and
  // copyLocalMemory under the GS lock. False without local memory.
  bool copyLocalMemory(std::vector<uint8_t>& destination);

  // --- history ring and snapshot -------------------------------------------------
  void recordHistory(const GsHistoryEntry& entry);
  std::vector<GsHistoryEntry> copyHistory() const;
  void clearHistory();
  bool isHistoryPaused() const;
  void setHistoryPaused(bool paused);
  GsStateSnapshot snapshotState() const;

  // Runs `operation` on the backend under the GS lock (tools, tests).
  template <class Operation>
  void withBackend(Operation&& operation) {
    std::lock_guard<std::recursive_mutex> lock(gsMutex_);
    operation(*backend_);
  }

 private:
  friend class GsStage;

  struct Registers {
    GsDrawContext context[2];
    GsPrimAttributes attributes;  // in force
    GsPrimAttributes prim;
    GsPrimAttributes prmode;
    uint8_t R = 128, G = 128, B = 128, A = 128;
    float Q = 1.0f;
    float S = 0, T = 0;  // the ST bit patterns
    uint16_t U = 0, V = 0;
    uint8_t F = 0;
    uint8_t FCR = 0, FCG = 0, FCB = 0;
    uint8_t AC = 1;
    uint8_t PABE = 0;
    uint64_t SCANMSK = 0, DIMX = 0, DTHE = 0, COLCLAMP = 0;
    uint8_t TA0 = 0, AEM = 0, TA1 = 0;
    GsTexClut texclut;
    GsTransferSetup transfer;  // BITBLTBUF, TRXPOS, TRXREG and TRXDIR (3 when idle)

    Registers();
  };

  // The callers hold gsMutex_.
  void resetRegistersLocked();
  void parsePacketLocked(const uint8_t* data, uint32_t length);
  bool tryFastUploadLocked(const uint8_t* data, uint32_t length);
  void writeRegisterUnlocked(uint8_t reg, uint64_t value);
  void writePackedRegisterUnlocked(uint8_t descriptor, uint64_t lo, uint64_t hi);
  void writePrivilegedRegister(uint8_t reg, uint64_t value);
  void writePrim(uint64_t value);
  void writeTex0(int context, uint64_t value);
  void writeTex2(int context, uint64_t value);
  void startTransfer(uint64_t value);
  void logTransfer();
  void queueVertex(uint32_t X, uint32_t Y, uint32_t Z, uint8_t fog, bool drawingKick);
  void vertexKick(bool drawingKick);
  void buildPrimitive(GsPrimitive& primitive, int vertexCount) const;
  void notePreferredSource(const GsPrimitive& primitive);
  void advanceVertexQueue();
  GsHistoryEntry historyEntry(uint8_t kind) const;
  void recordHistoryLocked(const GsHistoryEntry& entry);
  uint64_t historyTick() const;
  GsDisplayRequest displayRequestLocked() const;
  void emptyDisplayImage();
  void idleWait();

  uint8_t* localMemory_ = nullptr;
  uint32_t localMemorySize_ = 0;
  GsPrivilegedRegisters* privileged_ = nullptr;

  mutable std::recursive_mutex gsMutex_;
  std::mutex backendMutex_;
  mutable std::mutex displayMutex_;

  const GsFrontEndSettings settings_;
  Registers regs_;
  GsVertex vertexQueue_[6];
  int32_t vertexCount_ = 0;
  GsPreferredSource preferred_;

  GsDisplayImage image_;  // under displayMutex_
  bool imageValid_ = false;

  GsHistoryRing history_;
  uint32_t transferLogLinesLeft_ = 0;

  std::function<void()> idleWait_;
  std::atomic<GsStage*> stage_{nullptr};  // the stage that last took a packet for this core

  std::unique_ptr<GSRasterBackend> backend_;
};

// The local memory, privileged block and GsCore of the last attachment in the
// process (null before one, and once that GsCore is gone).
uint8_t* currentGsLocalMemory();
GsPrivilegedRegisters* currentGsPrivileged();
GsCore* currentGsCore();
