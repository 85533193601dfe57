/*
 * Keeps a searchable history of backend calls for tests that check what was sent and in what
 * order. A recorded method builds a BackendCall, passes it to note, and only then forwards, so the
 * history and the hook are ahead of any drawing. Without a rasterizer, calls that return something
 * give fixed or default answers. The log's mutex covers its list alone and is not held while the
 * rasterizer works.
 */
#pragma once
// A backend that writes down every call the front end makes (all but
// transferStatus, which the history asks for at every entry), as a record
// and as a short line, and forwards each call to a software rasterizer when
// it is given one. The log is shared, so a test still reads it after the
// GsCore that owns the backend is gone.

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gs_cpu_backend.h"
#include "gs_raster_backend.h"

namespace gs_test {

// One flat record for all kinds: only the fields that belong to kind are filled, the rest keep
// their defaults. kind has to stay the first member, since records are built as
// {BackendCall::kFlush}.
struct BackendCall {
  enum Kind {
    kAttach, kReset, kDraw, kLoadClut, kBeginTransfer, kWriteData, kFlush, kTextureFlush, kSyncPoint, kPresent,
    kClearFrame, kCopyMemory,
  } kind;
  GsPrimitive primitive;
  GsTex0 tex0;
  GsTexClut texclut;
  GsTransferSetup setup;
  std::vector<uint8_t> bytes;
  uint8_t reason = 0;
  GsDisplayRequest request;
  GsDrawContext context;
  uint32_t colour = 0;
};

// Short text of a call: "draw 3 (10,20) (30,40) (50,60)", "data 8", "sync 2"...
inline std::string describe(const BackendCall& c) {
  char text[256];
  switch (c.kind) {
    case BackendCall::kAttach: return "attach";
    case BackendCall::kReset: return "reset";
    case BackendCall::kDraw: {
      std::string s = "draw " + std::to_string(c.primitive.type);
      // Stops at vertexCount, because the entries after it are not part of the primitive.
      for (int i = 0; i < c.primitive.vertexCount; ++i) {
        // %g drops trailing zeros, so 10.0 prints as 10 and 10.5 stays 10.5; expected lines in
        // tests depend on this.
        std::snprintf(text, sizeof text, " (%g,%g)", c.primitive.vertices[i].x, c.primitive.vertices[i].y);
        s += text;
      }
      return s;
    }
    case BackendCall::kLoadClut:
      // The # flag adds 0x only to nonzero values: a PSM of 0x13 prints as 0x13, but 0 prints as
      // plain 0.
      std::snprintf(text, sizeof text, "clut psm=%#x cbp=%u cld=%u", unsigned(c.tex0.PSM), c.tex0.CBP,
                    unsigned(c.tex0.CLD));
      return text;
    case BackendCall::kBeginTransfer: return "begin " + std::to_string(c.setup.XDIR);
    case BackendCall::kWriteData: return "data " + std::to_string(c.bytes.size());
    case BackendCall::kFlush: return "flush";
    case BackendCall::kTextureFlush: return "texflush";
    case BackendCall::kSyncPoint: return "sync " + std::to_string(c.reason);
    case BackendCall::kPresent: return "present";
    case BackendCall::kClearFrame: return "clear";
    case BackendCall::kCopyMemory: return "copy";
  }
  // Reached only if kind holds none of the listed values. With no default label above, a compiler
  // that checks enum switches can report a new kind that lacks a case.
  return "?";
}

// lines and of return copies made under the mutex, so a test can go through them while calls are
// still being added. Code that reads calls directly has to take the mutex itself if another thread
// may be recording.
struct BackendLog {
  std::mutex mutex;
  std::vector<BackendCall> calls;
  // Runs inside each call, before it is forwarded (under no lock of the log).
  std::function<void(const BackendCall&)> onCall;

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const BackendCall& c : calls) out.push_back(describe(c));
    return out;
  }
  std::vector<BackendCall> of(BackendCall::Kind kind) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<BackendCall> out;
    for (const BackendCall& c : calls)
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // Empties the history only; onCall stays installed.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
  }
};

class RecordingBackend final : public GSRasterBackend {
 public:
  // log must not be null, since note dereferences it on each recorded call. A null inner_ is the
  // record-only mode that the methods below test for.
  explicit RecordingBackend(std::shared_ptr<BackendLog> log, bool drawInto = false)
      : log_(std::move(log)), inner_(drawInto ? std::make_unique<GSCpuBackend>() : nullptr) {}

  void attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) override {
    note({BackendCall::kAttach});
    if (inner_) inner_->attachLocalMemory(localMemory, sizeBytes);
  }
  void reset() override {
    note({BackendCall::kReset});
    if (inner_) inner_->reset();
  }
  void drawPrimitive(const GsPrimitive& p) override {
    BackendCall c{BackendCall::kDraw};
    c.primitive = p;
    note(c);
    if (inner_) inner_->drawPrimitive(p);
  }
  void loadClut(const GsTex0& tex0, const GsTexClut& texclut) override {
    BackendCall c{BackendCall::kLoadClut};
    c.tex0 = tex0;
    c.texclut = texclut;
    note(c);
    if (inner_) inner_->loadClut(tex0, texclut);
  }
  void beginTransfer(const GsTransferSetup& setup) override {
    BackendCall c{BackendCall::kBeginTransfer};
    c.setup = setup;
    note(c);
    if (inner_) inner_->beginTransfer(setup);
  }
  void writeTransferData(const uint8_t* data, uint32_t byteCount) override {
    BackendCall c{BackendCall::kWriteData};
    // Takes a copy, so the record stays valid after the caller reuses or frees its buffer.
    c.bytes.assign(data, data + byteCount);
    note(c);
    if (inner_) inner_->writeTransferData(data, byteCount);
  }
  void flush() override {
    note({BackendCall::kFlush});
    if (inner_) inner_->flush();
  }
  void textureFlush() override {
    note({BackendCall::kTextureFlush});
    if (inner_) inner_->textureFlush();
  }
  void syncPoint(uint8_t reason) override {
    BackendCall c{BackendCall::kSyncPoint};
    c.reason = reason;
    note(c);
    if (inner_) inner_->syncPoint(reason);
  }
  GsDisplayImage present(const GsDisplayRequest& request) override {
    BackendCall c{BackendCall::kPresent};
    c.request = request;
    note(c);
    return inner_ ? inner_->present(request) : GsDisplayImage{};
  }
  bool clearFrame(const GsDrawContext& context, uint32_t colour) override {
    BackendCall c{BackendCall::kClearFrame};
    c.context = context;
    c.colour = colour;
    note(c);
    // Without a rasterizer the answer is true although no pixel changes.
    return inner_ ? inner_->clearFrame(context, colour) : true;
  }
  // This method, readPixel and writePixel leave no record and do not run the hook. Without a
  // rasterizer reads return 0 and a written pixel is dropped.
  uint32_t readTransferData(void* destination, uint32_t byteCount) override {
    return inner_ ? inner_->readTransferData(destination, byteCount) : 0;
  }
  uint32_t readPixel(uint8_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) override {
    return inner_ ? inner_->readPixel(psm, bp, bw, x, y) : 0;
  }
  void writePixel(uint8_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) override {
    if (inner_) inner_->writePixel(psm, bp, bw, x, y, value);
  }
  void copyLocalMemory(std::vector<uint8_t>& destination) override {
    note({BackendCall::kCopyMemory});
    if (inner_) {
      inner_->copyLocalMemory(destination);
    } else {
      // The caller gets an empty vector here, not a zeroed memory image, so it must check the size
      // before indexing.
      destination.clear();
    }
  }
  GsTransferStatus transferStatus() override { return inner_ ? inner_->transferStatus() : GsTransferStatus{}; }

 private:
  // The hook is copied under the lock but called after its release, because std::mutex is not
  // recursive: a hook that calls lines, of or clear would otherwise deadlock. It finds its own
  // call already in the log. It receives the caller's record and not the stored element, so
  // clearing or growing the log leaves the reference valid.
  void note(const BackendCall& c) {
    std::function<void(const BackendCall&)> hook;
    {
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->calls.push_back(c);
      hook = log_->onCall;
    }
    if (hook) hook(c);
  }

  std::shared_ptr<BackendLog> log_;
  std::unique_ptr<GSCpuBackend> inner_;
};

}  // namespace gs_test
