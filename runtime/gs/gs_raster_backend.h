#pragma once
// The interface between the GS front end and a renderer. The front end decodes
// registers, assembles primitives and latches transfers; a backend turns the
// decoded records into pixels.

#include <cstdint>
#include <vector>

#include "gs_records.h"

class GSRasterBackend {
 public:
  virtual ~GSRasterBackend() = default;

  virtual void attachLocalMemory(uint8_t* localMemory, uint32_t sizeBytes) = 0;
  virtual void reset() = 0;
  virtual void drawPrimitive(const GsPrimitive& primitive) = 0;
  virtual void loadClut(const GsTex0& tex0, const GsTexClut& texclut) = 0;
  virtual void beginTransfer(const GsTransferSetup& setup) = 0;
  virtual void writeTransferData(const uint8_t* data, uint32_t byteCount) = 0;
  virtual void flush() = 0;
  virtual void textureFlush() = 0;
  // Reasons: 0 FINISH, 2 display refresh, 4 reset or backend swap.
  virtual void syncPoint(uint8_t reason) = 0;
  virtual GsDisplayImage present(const GsDisplayRequest& request) = 0;
  // colour: R in bits 0-7, G 8-15, B 16-23, A 24-31. False when nothing was filled.
  virtual bool clearFrame(const GsDrawContext& context, uint32_t colour) = 0;
  virtual uint32_t readTransferData(void* destination, uint32_t byteCount) = 0;
  virtual uint32_t readPixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y) = 0;
  virtual void writePixel(uint8_t psm, uint32_t blockPointer, uint32_t bufferWidth, uint32_t x, uint32_t y,
                          uint32_t value) = 0;
  virtual void copyLocalMemory(std::vector<uint8_t>& destination) = 0;
  virtual GsTransferStatus transferStatus() = 0;
};
