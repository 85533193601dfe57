#pragma once
// A backend that takes the software rasterizer off the thread that parses GIF
// packets. Drawing, CLUT and transfer calls are recorded as fixed-size
// commands into a batch; one worker thread replays whole batches on an inner
// GSCpuBackend, under the floating-point control word of the thread that
// recorded them. Calls that return a result or must see the finished picture
// wait until the worker has caught up and then run on the inner backend on the
// caller's own thread.
//
// With BMQAC_GS_SHADOW set when memory is attached, a second rasterizer draws
// every call at once into a private copy of local memory, and each present
// compares the two copies: a check on the threading, not on the drawing.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gs_cpu_backend.h"
#include "gs_cpu_settings.h"
#include "gs_raster_backend.h"

// The part of a primitive after its vertices: consecutive draws that share it
// store it once.
struct GsDrawState {
  GsDrawContext context;
  uint8_t type = 0, IIP = 0, TME = 0, FGE = 0, ABE = 0, AA1 = 0, FST = 0, CTXT = 0;
  uint8_t FIX = 0;
  uint8_t TA0 = 0, AEM = 0, TA1 = 0;
  GsTexClut texclut;
  uint8_t PABE = 0;
  uint64_t SCANMSK = 0, DIMX = 0, DTHE = 0, COLCLAMP = 0;
  uint8_t FCR = 0, FCG = 0, FCB = 0;
  uint16_t textureWidth = 1, textureHeight = 1;
  uint8_t linearFilter = 0;

  bool operator==(const GsDrawState&) const = default;
  static GsDrawState of(const GsPrimitive& primitive);
  // The primitive with these fields and the given vertices.
  GsPrimitive primitive(const GsVertex (&vertices)[3], uint8_t vertexCount) const;
};

enum GsThreadCommandType : uint8_t {
  kGsCommandDraw = 0,
  kGsCommandLoadClut = 1,
  kGsCommandBeginTransfer = 2,
  kGsCommandWriteTransferData = 3,
  kGsCommandFlush = 4,
  kGsCommandTextureFlush = 5,
  kGsCommandSyncPoint = 6,
  kGsCommandReset = 7,
  kGsCommandWritePixel = 8,
};

// One recorded call. Fields a type does not use stay zero (the vertices' Q
// one, the transfer direction idle).
struct GsThreadCommand {
  uint8_t type = 0;
  uint8_t vertexCount = 0;
  uint32_t index = 0;      // draw: the draw state; transfer data: offset in the byte pool
  uint32_t byteCount = 0;  // transfer data
  GsVertex vertices[3];
  GsTex0 tex0;
  GsTexClut texclut;
  GsTransferSetup transfer;
  uint8_t reason = 0;
  uint32_t psm = 0, blockPointer = 0, bufferWidth = 0, x = 0, y = 0, value = 0;

  GsThreadCommand() {
    for (GsVertex& v : vertices) v.q = 1.0f;
  }
};

struct GsThreadBatch {
  std::vector<GsThreadCommand> commands;
  std::vector<GsDrawState> drawStates;
  std::vector<uint8_t> bytes;  // transfer data of the batch's commands

  bool empty() const { return commands.empty(); }
  // Keeps the capacity for the next batch.
  void clear() {
    commands.clear();
    drawStates.clear();
    bytes.clear();
  }
};

// Progress of the queue, for tests and diagnostics.
struct GsThreadQueueState {
  uint64_t submitted = 0;
  uint64_t completed = 0;
  uint64_t drawStatesRecorded = 0;  // draw states stored since construction
  uint64_t shadowPresents = 0;      // presents compared against the shadow
  uint64_t shadowMismatches = 0;
};

class GsThreadBackend final : public GSRasterBackend {
 public:
  // innerSettings: the switches of the inner rasterizer (and of the shadow).
  explicit GsThreadBackend(const GsCpuSettings& innerSettings = GsCpuSettings::process());
  // Stops and joins the worker; commands it has not taken are dropped.
  ~GsThreadBackend() override;
  GsThreadBackend(const GsThreadBackend&) = delete;
  GsThreadBackend& operator=(const GsThreadBackend&) = delete;

  void attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) override;
  void reset() override;
  void drawPrimitive(const GsPrimitive& primitive) override;
  void loadClut(const GsTex0& tex0, const GsTexClut& texclut) override;
  void beginTransfer(const GsTransferSetup& setup) override;
  void writeTransferData(const uint8_t* data, uint32_t byteCount) override;
  void flush() override;
  void textureFlush() override;
  void syncPoint(uint8_t reason) override;
  GsDisplayImage present(const GsDisplayRequest& request) override;
  bool clearFrame(const GsDrawContext& context, uint32_t colour) override;
  uint32_t readTransferData(void* destination, uint32_t byteCount) override;
  uint32_t readPixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y) override;
  void writePixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                  uint32_t value) override;
  void copyLocalMemory(std::vector<uint8_t>& destination) override;
  // The status the worker published after its last batch; does not wait.
  GsTransferStatus transferStatus() override;

  GsThreadQueueState queueState();
  // Blocks until the worker, since the call began, has looked for work and
  // found none it could take, and sleeps: for tests that must record into a
  // batch the worker has not taken yet.
  void waitForWorkerAsleep();

 private:
  // Records one command; the shadow, when there is one, draws it first, in
  // the same critical section, so a present never sees it drawn in one copy
  // and not yet recorded for the other.
  template <class ShadowCall>
  void enqueueCommand(const GsThreadCommand& command, bool wakeWorker, ShadowCall&& onShadow);
  // Waits for the worker to finish every command recorded so far, then runs
  // the operation on the inner backend on this thread.
  template <class Operation>
  void runSynchronously(Operation&& operation);
  void gsWorkerLoop();
  void replay(const GsThreadBatch& batch);
  void publishTransferStatus();
  void rebuildShadow(uint8_t* localMemory, uint32_t sizeBytes);
  void shadowCompare();
  // Caller holds queueMutex_.
  void recordControlWord();
  template <class ShadowCall>
  void applyToShadow(ShadowCall&& onShadow);
  void appendCommand(const GsThreadCommand& command);

  const GsCpuSettings innerSettings_;
  std::unique_ptr<GSCpuBackend> inner_;

  std::mutex shadowMutex_;
  std::unique_ptr<GSCpuBackend> shadow_;
  std::vector<uint8_t> shadowMemory_;
  const uint8_t* realBase_ = nullptr;
  uint32_t realSize_ = 0;
  uint64_t shadowPresents_ = 0, shadowMismatches_ = 0, shadowReports_ = 0;

  std::mutex queueMutex_;
  bool shadowOn_ = false;  // set and cleared under both mutexes
  std::condition_variable workCv_;
  std::condition_variable idleCv_;
  GsThreadBatch recording_;
  GsThreadBatch running_;
  GsDrawState lastDrawState_;
  bool lastDrawStateValid_ = false;
  uint64_t submitted_ = 0, batchEnd_ = 0, completed_ = 0;
  int waitingCallers_ = 0;
  uint64_t highestTarget_ = 0;
  uint64_t drawStatesRecorded_ = 0;
  uint64_t workerSleeps_ = 0;  // the worker's waits that found nothing to take
  bool busy_ = false, stop_ = false;
  bool controlWordValid_ = false;
  uint32_t controlWord_ = 0x1F80;
  bool csrLogged_ = false;

  std::mutex statusMutex_;
  GsTransferStatus status_;

  std::thread worker_;
};

// Installs a GsThreadBackend through setBackend when BMQAC_GS_THREAD begins
// with "1"; true when it did.
bool installGsThreadBackend(const std::function<void(std::unique_ptr<GSRasterBackend>)>& setBackend);
