#pragma once
// Image transfers of the software rasterizer: host to local memory in pieces of
// any size, local to host through a prepared buffer, and local to local in the
// order TRXPOS DIR gives.

#include <cstdint>
#include <vector>

#include "gs_local_memory.h"
#include "gs_records.h"

class GsTransferEngine {
 public:
  void reset();
  void begin(uint8_t* vram, const GsPixelFunctionTables& functions, const GsTransferSetup& setup);
  void write(uint8_t* vram, const GsPixelFunctionTables& functions, const uint8_t* data, uint32_t byteCount);
  uint32_t read(void* destination, uint32_t byteCount);
  GsTransferStatus status() const;
  const GsTransferSetup& setup() const { return setup_; }

 private:
  void copyLocalToLocal(uint8_t* vram, const GsPixelFunctionTables& functions);
  void prepareLocalToHost(const uint8_t* vram, const GsPixelFunctionTables& functions);
  void writeNibbles(uint8_t* vram, GsPixelWriteFn write, const uint8_t* data, uint32_t byteCount);
  void writeWholePixels(uint8_t* vram, GsPixelWriteFn write, uint32_t bytesPerPixel, const uint8_t* data,
                        uint32_t byteCount);
  // Writes one pixel at the position that done gives; false once the transfer is complete.
  bool putPixel(uint8_t* vram, GsPixelWriteFn write, uint32_t value);

  GsTransferSetup setup_;
  GsTransferStatus status_;
  std::vector<uint8_t> hostBuffer_;
  uint64_t readPosition_ = 0;
  // Bytes of a pixel that the previous data call left incomplete.
  uint8_t pending_[3] = {};
  uint32_t pendingCount_ = 0;
};
