/*
 * Producer calls append commands to recording_ under queueMutex_; the worker swaps that batch with
 * running_ and replays it on inner_ with the mutex released. busy_ says who owns inner_ at the
 * moment, the worker or one synchronous caller, so neither touches it while the other does.
 * submitted_ and completed_ count commands from construction on, and a synchronous call waits
 * until completed_ reaches the submitted_ it saw on entry. Where both are needed, queueMutex_ is
 * locked before shadowMutex_; statusMutex_ guards just the published transfer status.
 */
#include "gs_thread_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "gs_float_control.h"
#include "gs_thread_stats.h"

namespace {

// A batch larger than this waits for the worker before it takes more
// transfer data, so byte offsets stay 32-bit and memory stays bounded.
constexpr size_t kTransferPoolLimit = size_t(1) << 30;
// Above this many recorded commands the worker is woken without a flush.
constexpr size_t kWakeCommandCount = 2047;

// The static is initialised on the first call, so later changes to the environment have no effect.
bool csrLogRequested() {
  static const bool requested = std::getenv("BMQAC_GS_CSRLOG") != nullptr;
  return requested;
}

}  // namespace

// A field left out here would keep its default in each recorded state: draws that differ in that
// field alone would compare equal and share one state. A new field has to be added here, in the
// struct and in primitive().
GsDrawState GsDrawState::of(const GsPrimitive& p) {
  GsDrawState s;
  s.context = p.context;
  s.type = p.type;
  s.IIP = p.IIP;
  s.TME = p.TME;
  s.FGE = p.FGE;
  s.ABE = p.ABE;
  s.AA1 = p.AA1;
  s.FST = p.FST;
  s.CTXT = p.CTXT;
  s.FIX = p.FIX;
  s.TA0 = p.TA0;
  s.AEM = p.AEM;
  s.TA1 = p.TA1;
  s.texclut = p.texclut;
  s.PABE = p.PABE;
  s.SCANMSK = p.SCANMSK;
  s.DIMX = p.DIMX;
  s.DTHE = p.DTHE;
  s.COLCLAMP = p.COLCLAMP;
  s.FCR = p.FCR;
  s.FCG = p.FCG;
  s.FCB = p.FCB;
  s.textureWidth = p.textureWidth;
  s.textureHeight = p.textureHeight;
  s.linearFilter = p.linearFilter;
  return s;
}

// Inverse of of(): the worker rebuilds the full primitive from the shared state and the vertices
// kept in the command.
GsPrimitive GsDrawState::primitive(const GsVertex (&vertices)[3], uint8_t vertexCount) const {
  GsPrimitive p;
  for (int i = 0; i < 3; ++i) p.vertices[i] = vertices[i];
  p.vertexCount = vertexCount;
  p.context = context;
  p.type = type;
  p.IIP = IIP;
  p.TME = TME;
  p.FGE = FGE;
  p.ABE = ABE;
  p.AA1 = AA1;
  p.FST = FST;
  p.CTXT = CTXT;
  p.FIX = FIX;
  p.TA0 = TA0;
  p.AEM = AEM;
  p.TA1 = TA1;
  p.texclut = texclut;
  p.PABE = PABE;
  p.SCANMSK = SCANMSK;
  p.DIMX = DIMX;
  p.DTHE = DTHE;
  p.COLCLAMP = COLCLAMP;
  p.FCR = FCR;
  p.FCG = FCG;
  p.FCB = FCB;
  p.textureWidth = textureWidth;
  p.textureHeight = textureHeight;
  p.linearFilter = linearFilter;
  return p;
}

GsThreadBackend::GsThreadBackend(const GsCpuSettings& innerSettings)
    : innerSettings_(innerSettings), inner_(std::make_unique<GSCpuBackend>(innerSettings)) {
  // Needs no lock, because the worker does not exist yet. The thread starts last, since its loop
  // uses inner_ and the queue members from its first moment.
  status_ = inner_->transferStatus();
  worker_ = std::thread([this] { gsWorkerLoop(); });
}

GsThreadBackend::~GsThreadBackend() {
  {
    // Setting stop_ under the mutex keeps the worker from missing it between testing its predicate
    // and going to sleep. A batch already being replayed runs to its end before the join returns.
    std::lock_guard<std::mutex> lock(queueMutex_);
    stop_ = true;
  }
  workCv_.notify_all();
  worker_.join();
}

// ---- recording ----

void GsThreadBackend::recordControlWord() {
  // One word is kept per batch rather than per command: each recording overwrites it, so a batch
  // runs under the word of the last command recorded before the swap.
  controlWord_ = readFloatControl();
  controlWordValid_ = true;
}

template <class ShadowCall>
void GsThreadBackend::applyToShadow(ShadowCall&& onShadow) {
  // shadowOn_ is read under the caller's queueMutex_; shadowMutex_ is taken only when there is a
  // shadow to draw into.
  if (!shadowOn_) return;
  std::lock_guard<std::mutex> lock(shadowMutex_);
  onShadow(*shadow_);
}

void GsThreadBackend::appendCommand(const GsThreadCommand& command) {
  // The push and the count belong to one critical section; a waiting caller relies on submitted_
  // matching the commands recorded.
  recording_.commands.push_back(command);
  ++submitted_;
}

template <class ShadowCall>
void GsThreadBackend::enqueueCommand(const GsThreadCommand& command, bool wakeWorker, ShadowCall&& onShadow) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    applyToShadow(onShadow);
    recordControlWord();
    appendCommand(command);
  }
  // Notified after the unlock, so the worker does not wake into a held mutex. Without a wake the
  // command stays in the batch until a later notification or until the worker, done with its
  // current batch, looks again.
  if (wakeWorker) workCv_.notify_one();
}

void GsThreadBackend::reset() {
  GsThreadCommand c;
  c.type = kGsCommandReset;
  enqueueCommand(c, true, [](GSCpuBackend& s) { s.reset(); });
}

void GsThreadBackend::drawPrimitive(const GsPrimitive& primitive) {
  GsThreadCommand c;
  c.type = kGsCommandDraw;
  for (int i = 0; i < 3; ++i) c.vertices[i] = primitive.vertices[i];
  c.vertexCount = primitive.vertexCount;
  const GsDrawState state = GsDrawState::of(primitive);
  bool wake;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    applyToShadow([&](GSCpuBackend& s) { s.drawPrimitive(primitive); });
    recordControlWord();
    // Only the directly preceding state is compared. Draws with states A, A, B, A store A, B, A
    // and get the indices 0, 0, 1, 2.
    if (!lastDrawStateValid_ || !(state == lastDrawState_)) {
      lastDrawState_ = state;
      lastDrawStateValid_ = true;
      recording_.drawStates.push_back(state);
      ++drawStatesRecorded_;
    }
    // The list cannot be empty here: the worker clears lastDrawStateValid_ when it takes a batch,
    // so the first draw of the next one stores its state.
    c.index = uint32_t(recording_.drawStates.size() - 1);
    appendCommand(c);
    // True from the 2048th command on, so long stretches of drawing start replaying before the
    // producer flushes.
    wake = recording_.commands.size() > kWakeCommandCount;
  }
  if (wake) workCv_.notify_one();
}

void GsThreadBackend::loadClut(const GsTex0& tex0, const GsTexClut& texclut) {
  GsThreadCommand c;
  c.type = kGsCommandLoadClut;
  c.tex0 = tex0;
  c.texclut = texclut;
  enqueueCommand(c, false, [&](GSCpuBackend& s) { s.loadClut(tex0, texclut); });
}

void GsThreadBackend::beginTransfer(const GsTransferSetup& setup) {
  static constexpr GsThreadStats::Counter kByDirection[4] = {
      GsThreadStats::kTransferHostToLocal, GsThreadStats::kTransferLocalToHost, GsThreadStats::kTransferLocalToLocal,
      GsThreadStats::kTransferIdle};
  // The mask keeps the index inside the four-entry table for whatever XDIR holds.
  gsThreadStats().count(kByDirection[setup.XDIR & 3]);
  GsThreadCommand c;
  c.type = kGsCommandBeginTransfer;
  c.transfer = setup;
  enqueueCommand(c, false, [&](GSCpuBackend& s) { s.beginTransfer(setup); });
}

void GsThreadBackend::writeTransferData(const uint8_t* data, uint32_t byteCount) {
  if (!data || byteCount == 0) return;
  bool full;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // An empty pool accepts a call of any size, because waiting could not make more room for it.
    full = !recording_.bytes.empty() && recording_.bytes.size() + byteCount > kTransferPoolLimit;
  }
  // The operation is empty because only the wait matters: on return the batch holding the earlier
  // bytes has been replayed and cleared. It must come after the lock above is released, since
  // runSynchronously takes the same non-recursive mutex.
  if (full) runSynchronously([] {});
  GsThreadCommand c;
  c.type = kGsCommandWriteTransferData;
  c.byteCount = byteCount;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    applyToShadow([&](GSCpuBackend& s) { s.writeTransferData(data, byteCount); });
    recordControlWord();
    // An offset, not a pointer, because later inserts may reallocate the pool. The bytes are
    // copied, so the caller may reuse its buffer as soon as this returns.
    c.index = uint32_t(recording_.bytes.size());
    recording_.bytes.insert(recording_.bytes.end(), data, data + byteCount);
    appendCommand(c);
  }
}

void GsThreadBackend::flush() {
  GsThreadCommand c;
  c.type = kGsCommandFlush;
  enqueueCommand(c, true, [](GSCpuBackend& s) { s.flush(); });
}

void GsThreadBackend::textureFlush() {
  GsThreadCommand c;
  c.type = kGsCommandTextureFlush;
  enqueueCommand(c, false, [](GSCpuBackend& s) { s.textureFlush(); });
}

// Wakes the worker but returns without waiting for it; a caller that needs the result must use one
// of the synchronous calls.
void GsThreadBackend::syncPoint(uint8_t reason) {
  GsThreadCommand c;
  c.type = kGsCommandSyncPoint;
  c.reason = reason;
  enqueueCommand(c, true, [](GSCpuBackend& s) { s.flush(); });
}

void GsThreadBackend::writePixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                                 uint32_t value) {
  GsThreadCommand c;
  c.type = kGsCommandWritePixel;
  c.psm = psm;
  c.blockPointer = blockPointer;
  c.bufferWidth = bufferWidth;
  c.x = x;
  c.y = y;
  c.value = value;
  enqueueCommand(c, false, [&](GSCpuBackend& s) { s.writePixel(psm, blockPointer, bufferWidth, x, y, value); });
}

// ---- synchronous calls ----

template <class Operation>
void GsThreadBackend::runSynchronously(Operation&& operation) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // Commands recorded after this point are not waited for. With submitted_ at 12 and completed_ at
  // 10, the caller sleeps until the batch holding command 12 is finished.
  const uint64_t target = submitted_;
  ++waitingCallers_;
  // Once completed_ reaches the highest target, the worker takes no new batch while callers wait.
  // Without this a busy producer could keep it running and the callers would never find busy_
  // false.
  if (highestTarget_ < target) highestTarget_ = target;
  workCv_.notify_one();
  idleCv_.wait(lock, [&] { return completed_ >= target && !busy_; });
  // Claims inner_ in the same critical section that saw it free, so neither the worker nor another
  // caller can slip in.
  busy_ = true;
  lock.unlock();
  // The call gives the queue back however the operation ends.
  struct Release {
    GsThreadBackend& self;
    ~Release() {
      {
        std::lock_guard<std::mutex> relock(self.queueMutex_);
        self.busy_ = false;
        if (--self.waitingCallers_ == 0) self.highestTarget_ = 0;
      }
      // Both kinds of waiter may have been held back by busy_: other synchronous callers sleep on
      // idleCv_, the worker on workCv_.
      self.idleCv_.notify_all();
      self.workCv_.notify_all();
    }
  } release{*this};
  // Runs without queueMutex_, so an operation may lock it, as clearFrame and shadowCompare do. It
  // must not call runSynchronously again, which would wait for ever on the busy_ set here.
  operation();
  publishTransferStatus();
}

void GsThreadBackend::attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) {
  // Everything recorded earlier is replayed against the old memory before the new one is attached.
  runSynchronously([&] {
    inner_->attachLocalMemory(localMemory, sizeBytes);
    rebuildShadow(localMemory, sizeBytes);
  });
}

GsDisplayImage GsThreadBackend::present(const GsDisplayRequest& request) {
  gsThreadStats().count(GsThreadStats::kPresent);
  GsDisplayImage image;
  runSynchronously([&] {
    image = inner_->present(request);
    // Compared while this call still owns inner_, so no replay changes the real memory during the
    // comparison.
    shadowCompare();
  });
  return image;
}

bool GsThreadBackend::clearFrame(const GsDrawContext& context, uint32_t colour) {
  gsThreadStats().count(GsThreadStats::kClear);
  bool filled = false;
  runSynchronously([&] {
    filled = inner_->clearFrame(context, colour);
    // Callers that record commands are serialised with this one by the front
    // end's lock, so the shadow takes the clear at the same place.
    std::lock_guard<std::mutex> lock(queueMutex_);
    applyToShadow([&](GSCpuBackend& s) { s.clearFrame(context, colour); });
  });
  return filled;
}

uint32_t GsThreadBackend::readTransferData(void* destination, uint32_t byteCount) {
  gsThreadStats().count(GsThreadStats::kLocalToHostRead);
  uint32_t copied = 0;
  runSynchronously([&] { copied = inner_->readTransferData(destination, byteCount); });
  return copied;
}

uint32_t GsThreadBackend::readPixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y) {
  gsThreadStats().count(GsThreadStats::kPixelRead);
  uint32_t value = 0;
  runSynchronously([&] { value = inner_->readPixel(psm, blockPointer, bufferWidth, x, y); });
  return value;
}

void GsThreadBackend::copyLocalMemory(std::vector<uint8_t>& destination) {
  runSynchronously([&] { inner_->copyLocalMemory(destination); });
}

GsTransferStatus GsThreadBackend::transferStatus() {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return status_;
}

void GsThreadBackend::publishTransferStatus() {
  // Reads inner_, so the caller has to own it through busy_. statusMutex_ covers just the copy,
  // which lets transferStatus() answer during a long replay.
  const GsTransferStatus status = inner_->transferStatus();
  std::lock_guard<std::mutex> lock(statusMutex_);
  status_ = status;
}

GsThreadQueueState GsThreadBackend::queueState() {
  GsThreadQueueState s;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    s.submitted = submitted_;
    s.completed = completed_;
    s.drawStatesRecorded = drawStatesRecorded_;
  }
  // Taken after queueMutex_ is released, so the queue counts and the shadow counts may come from
  // slightly different moments.
  std::lock_guard<std::mutex> lock(shadowMutex_);
  s.shadowPresents = shadowPresents_;
  s.shadowMismatches = shadowMismatches_;
  return s;
}

// ---- worker ----

void GsThreadBackend::gsWorkerLoop() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    // The predicate runs with the mutex held and has a side effect: each refusal counts as a sleep
    // and wakes the idle waiters, which is what waitForWorkerAsleep watches for.
    workCv_.wait(lock, [this] {
      if (stop_) return true;
      const bool callerSatisfied = waitingCallers_ > 0 && completed_ >= highestTarget_;
      const bool take = !recording_.empty() && !busy_ && !callerSatisfied;
      if (!take) {
        ++workerSleeps_;
        idleCv_.notify_all();
      }
      return take;
    });
    if (stop_) return;
    // running_ was cleared after the last replay, so the producer gets an empty batch that keeps
    // its capacity.
    std::swap(recording_, running_);
    // Marks the end of this batch. If submitted_ is 100 now and 20 more commands arrive during the
    // replay, completed_ becomes 100, not 120.
    batchEnd_ = submitted_;
    lastDrawStateValid_ = false;
    busy_ = true;
    // Copied under the lock, because producers may overwrite the word during the replay.
    const bool loadControlWord = controlWordValid_;
    const uint32_t controlWord = controlWord_;
    const bool logControlWord = !csrLogged_ && csrLogRequested();
    // Set with the first batch whether or not it logs, so the line appears at most once per
    // backend.
    csrLogged_ = true;
    lock.unlock();

    if (loadControlWord) loadFloatControl(controlWord);
    if (logControlWord) std::fprintf(stderr, "[gs-thread] producer MXCSR=%08x\n", controlWord);
    replay(running_);
    running_.clear();
    // Published before completed_ moves, so a caller that sees its commands completed also finds a
    // status that includes them.
    publishTransferStatus();

    lock.lock();
    busy_ = false;
    completed_ = batchEnd_;
    idleCv_.notify_all();
  }
}

void GsThreadBackend::waitForWorkerAsleep() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // The mutex is held from here until the wait releases it, so a sleep counted in response to the
  // notification cannot be missed.
  const uint64_t before = workerSleeps_;
  workCv_.notify_one();
  idleCv_.wait(lock, [&] { return workerSleeps_ > before; });
}

void GsThreadBackend::replay(const GsThreadBatch& batch) {
  for (const GsThreadCommand& c : batch.commands) {
    // The try block sits inside the loop, so an exception costs one command and the rest of the
    // batch still runs in order.
    try {
      switch (c.type) {
        case kGsCommandDraw:
          inner_->drawPrimitive(batch.drawStates[c.index].primitive(c.vertices, c.vertexCount));
          break;
        case kGsCommandLoadClut: inner_->loadClut(c.tex0, c.texclut); break;
        case kGsCommandBeginTransfer: inner_->beginTransfer(c.transfer); break;
        case kGsCommandWriteTransferData: inner_->writeTransferData(batch.bytes.data() + c.index, c.byteCount); break;
        case kGsCommandFlush:
        case kGsCommandTextureFlush:
        case kGsCommandSyncPoint: inner_->flush(); break;
        case kGsCommandReset: inner_->reset(); break;
        case kGsCommandWritePixel:
          inner_->writePixel(uint8_t(c.psm), c.blockPointer, c.bufferWidth, c.x, c.y, c.value);
          break;
        default: break;
      }
    } catch (const std::exception& e) {
      // Only the start of a raster thread can fail here; the worker goes on
      // with the threads it has.
      std::fprintf(stderr, "[gs-thread] command %u failed: %s\n", unsigned(c.type), e.what());
    }
  }
}

// ---- shadow ----

void GsThreadBackend::rebuildShadow(uint8_t* localMemory, uint32_t sizeBytes) {
  const bool wanted = std::getenv("BMQAC_GS_SHADOW") != nullptr && localMemory && sizeBytes > 0;
  std::lock_guard<std::mutex> queueLock(queueMutex_);
  std::lock_guard<std::mutex> shadowLock(shadowMutex_);
  if (!wanted) {
    // Without a rebuild the old shadow would compare against memory that may be gone.
    shadowOn_ = false;
    shadow_.reset();
    shadowMemory_ = {};
    realBase_ = nullptr;
    realSize_ = 0;
    return;
  }
  shadowMemory_.assign(localMemory, localMemory + sizeBytes);
  // Built completely before it replaces shadow_, from the same settings as inner_, so a difference
  // does not come from the switches.
  auto shadow = std::make_unique<GSCpuBackend>(innerSettings_);
  shadow->attachLocalMemory(shadowMemory_.data(), sizeBytes);
  shadow_ = std::move(shadow);
  realBase_ = localMemory;
  realSize_ = sizeBytes;
  shadowOn_ = true;
}

void GsThreadBackend::shadowCompare() {
  std::lock_guard<std::mutex> queueLock(queueMutex_);
  std::lock_guard<std::mutex> shadowLock(shadowMutex_);
  // The shadow draws a command when it is recorded. Anything still in recording_ is therefore in
  // the shadow's copy but not yet in real memory and would show up as a false mismatch.
  if (!shadowOn_ || !recording_.empty()) return;
  shadow_->flush();
  ++shadowPresents_;
  uint32_t differing = 0, first = 0xFFFFFFFFu;
  // Compares whole words; with a size of 10 the words at 0 and 4 are checked and the last two
  // bytes are not.
  for (uint32_t i = 0; i + 4 <= realSize_; i += 4) {
    if (std::memcmp(shadowMemory_.data() + i, realBase_ + i, 4) == 0) continue;
    if (differing++ == 0) first = i;
  }
  bool print = shadowPresents_ % 300 == 0;
  if (differing) {
    ++shadowMismatches_;
    // The first ten mismatching presents each print a line; later ones show up only in the line of
    // each 300th present.
    if (shadowReports_ < 10) {
      ++shadowReports_;
      print = true;
    }
  }
  if (print)
    std::fprintf(stderr, "[gs-shadow] present %llu: %u VRAM words differ (first at byte %06x); mismatched presents %llu\n",
                 (unsigned long long)shadowPresents_, differing, first, (unsigned long long)shadowMismatches_);
}

bool installGsThreadBackend(const std::function<void(std::unique_ptr<GSRasterBackend>)>& setBackend) {
  const char* selected = std::getenv("BMQAC_GS_THREAD");
  if (!selected || selected[0] != '1') return false;
  setBackend(std::make_unique<GsThreadBackend>());
  return true;
}
