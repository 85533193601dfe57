/*
 * Converts between WAV images in memory and interleaved 16-bit samples. Decoding first walks the
 * RIFF chunks to find the format and the data, then checks that the two fit together, and only
 * then converts the samples. Problems come back as an empty optional, with a reason if the caller
 * passed an error string. Encoding writes a plain 16-bit PCM image with a 44-byte header.
 */
#include "platform/wav_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kiln::platform {

namespace {

// Builds the value byte by byte, so it works at any alignment and on hosts of either byte order.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
// Says that the real encoding is in the sub-format field further on in the chunk.
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Converts one sample to 16 bits. p has to point at bits / 8 readable bytes, and the caller has
// already limited bits to the cases handled here.
std::int16_t sampleAt(const std::uint8_t* p, int bits, bool isFloat) {
    if (isFloat) {
        float f;
        std::memcpy(&f, p, 4);
        if (!std::isfinite(f)) return 0;
        // Clamping keeps loud samples from overflowing 16 bits: 1.0 and 2.0 both give 32767, and
        // -1.0 gives -32767.
        const float scaled = std::clamp(f, -1.0f, 1.0f) * 32767.0f;
        return static_cast<std::int16_t>(std::lround(scaled));
    }
    switch (bits) {
        // 8-bit WAV samples are unsigned with silence at 128, so 0 becomes -32768, 128 becomes 0
        // and 255 becomes 32512.
        case 8: return static_cast<std::int16_t>((static_cast<int>(p[0]) - 128) * 256);
        case 16: return static_cast<std::int16_t>(le16(p));
        // Keeps the upper two bytes and drops the rest. The 24-bit value 0x123456 is stored as 56
        // 34 12 and gives 0x1234.
        case 24: return static_cast<std::int16_t>(le16(p + 1));
        default: return static_cast<std::int16_t>(le16(p + 2));
    }
}

std::optional<PcmSound> fail(std::string* error, const char* why) {
    if (error) *error = why;
    return std::nullopt;
}

}  // namespace

// Chunks may come in any order and unknown ones are skipped, so the checks wait until the walk is
// over. If a chunk kind repeats, the last one counts.
std::optional<PcmSound> decodeWavImage(const std::uint8_t* data, std::size_t size, std::string* error) {
    if (!data || size < 12) return fail(error, "too short for a WAV image");
    if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF/WAVE image");

    bool haveFormat = false;
    std::uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    std::uint32_t rate = 0;
    const std::uint8_t* pcm = nullptr;
    std::size_t pcmBytes = 0;

    std::size_t pos = 12;
    while (pos + 8 <= size) {
        const std::uint8_t* chunk = data + pos;
        const std::size_t declared = le32(chunk + 4);
        const std::size_t available = size - pos - 8;
        // A chunk may declare more than the image holds. Cutting it to the bytes present lets a
        // truncated sound still decode up to its end.
        const std::size_t body = std::min(declared, available);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (body < 16) return fail(error, "format chunk too short");
            // Offsets are from the chunk header, so the body starts at 8. The byte rate at 16 is
            // not read.
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            blockAlign = le16(chunk + 20);
            bits = le16(chunk + 22);
            if (format == kFormatExtensible) {
                if (body < 40) return fail(error, "extensible format chunk too short");
                format = le16(chunk + 8 + 24);  // first two bytes of the sub-format GUID
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            pcm = chunk + 8;
            pcmBytes = body;
        }
        // Chunks are padded to even sizes.
        const std::size_t advance = 8 + declared + (declared & 1);
        // Ends the walk at a truncated chunk, or at a last odd one without its pad byte; its
        // contents were already recorded above. This also keeps pos within size, so the
        // subtraction for available cannot wrap.
        if (advance > size - pos) break;
        pos += advance;
    }

    if (!haveFormat) return fail(error, "no format chunk");
    if (!pcm) return fail(error, "no data chunk");
    if (channels != 1 && channels != 2) return fail(error, "only mono and stereo sounds are supported");
    if (rate < 1 || rate > 384000) return fail(error, "sample rate out of range");
    const bool isFloat = format == kFormatFloat;
    if (isFloat ? bits != 32 : (format != kFormatPcm || (bits != 8 && bits != 16 && bits != 24 && bits != 32)))
        return fail(error, "unsupported sample encoding");
    const std::size_t bytesPerSample = bits / 8u;
    const std::size_t frameBytes = bytesPerSample * channels;
    // A block size of 0 is accepted as not given. Otherwise 16-bit stereo, for instance, has to
    // say 4.
    if (blockAlign != 0 && blockAlign != frameBytes) return fail(error, "block size does not match the format");

    PcmSound sound;
    sound.sampleRate = static_cast<int>(rate);
    sound.channels = channels;
    // Rounds down to whole frames: 10 data bytes of 16-bit stereo give 2 frames, or 4 samples, and
    // the last 2 bytes are ignored.
    const std::size_t frames = pcmBytes / frameBytes;
    sound.samples.resize(frames * channels);
    for (std::size_t i = 0; i < sound.samples.size(); ++i)
        sound.samples[i] = sampleAt(pcm + i * bytesPerSample, bits, isFloat);
    return sound;
}

// The sample data is always an even number of bytes, so no pad byte is needed. Sizes are 32-bit
// fields, which limits how long a sound can be.
std::vector<std::uint8_t> encodeWavImage(const PcmSound& sound) {
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(sound.samples.size() * 2);
    const std::uint16_t channels = static_cast<std::uint16_t>(sound.channels);
    const std::uint32_t rate = static_cast<std::uint32_t>(sound.sampleRate);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 plus the data.
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, kFormatPcm);
    put16(out, channels);
    put32(out, rate);
    // Bytes per second: 44100 Hz stereo gives 44100 * 2 * 2 = 176400.
    put32(out, rate * channels * 2);
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (std::int16_t s : sound.samples) put16(out, static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace kiln::platform
