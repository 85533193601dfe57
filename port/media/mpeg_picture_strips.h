// How the MPEG picture call leaves a decoded picture in guest memory: cut
// into vertical strips 16 pixels wide, each strip the picture's height
// rounded up to 16 rows, one 64-byte row of 16 pixels after another, strip
// after strip (16 x 16 macroblocks of 1 KiB, down the first column of
// macroblocks, then the next). A pixel is R, G, B, 0x80; pixels outside the
// picture are 0, 0, 0, 0x80.
#pragma once

#include <cstddef>
#include <cstdint>

struct MpegFrame;

// Bytes the layout takes for a picture of that size; 0 for an empty one.
size_t mpegPictureStripBytes(int32_t width, int32_t height);

// Writes the frame at the guest address, each row placed by the handler
// address rule at its first byte. The picture is cut short at the end of
// RDRAM or the scratchpad (the row that reaches it is written up to the end,
// nothing after it); rows whose first byte has no host location are not
// written. Returns the bytes written.
size_t writeMpegPictureStrips(uint8_t* rdram, uint32_t address, const MpegFrame& frame);
