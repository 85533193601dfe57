#pragma once
// Fill of a drawing context's frame buffer inside its scissor with one colour,
// honouring FBA and FBMSK; no test or Z buffer takes part.

#include <cstdint>

#include "gs_local_memory.h"
#include "gs_records.h"

// colour: R in bits 0-7 ... A in 24-31. False for FBW 0 or a frame format that
// is not a colour format (nothing is written then).
bool clearFrameBuffer(uint8_t* vram, const GsPixelFunctionTables& functions, const GsDrawContext& context,
                      uint32_t colour);
