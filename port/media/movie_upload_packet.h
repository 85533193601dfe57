// The GIF packet that puts a movie picture into GS memory: one PACKED tag
// whose four A+D writes set BITBLTBUF (the game's display buffer), TRXPOS
// (0, 0), TRXREG (width x height) and TRXDIR (host to local), then the
// picture's rows as IMAGE data in pieces of at most 0x4000 quadwords, the
// last piece with the end-of-packet bit.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr uint32_t kMovieUploadPieceQuadwords = 0x4000;

// Where the picture goes: the game's current display-buffer description.
struct MovieDisplayBuffer {
  uint16_t dbp = 0;
  uint16_t dbw = 0;
  uint16_t psm = 0;  // only the low 6 bits are used
};

// Builds the packet for rows of width x 4 bytes (width a multiple of 4, so
// the picture is whole quadwords) into `packet`, replacing what it held.
void buildMovieUploadPacket(const uint8_t* rows, uint32_t width, uint32_t height, const MovieDisplayBuffer& target,
                            std::vector<uint64_t>& packet);
