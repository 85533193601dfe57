/*
 * Checks the WAV encoder by a round trip and the decoder on images assembled in memory chunk by
 * chunk. The builder can state sizes and formats that disagree with the content, which lets the
 * later cases test truncated data and refused headers. Accepted input comes out as interleaved
 * 16-bit samples whatever its encoding was.
 */
#include "platform/wav_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kiln::platform {
namespace {

struct WavBuilder {
    std::vector<std::uint8_t> bytes;
    WavBuilder() {
        const char header[] = "RIFF\0\0\0\0WAVE";
        // Takes 12 bytes, leaving out the literal's terminator. The RIFF size stays zero, so these
        // tests also require a decoder that does not depend on it.
        bytes.assign(header, header + 12);
    }

    void u16(std::vector<std::uint8_t>& v, int x) { v.push_back(x & 0xFF); v.push_back((x >> 8) & 0xFF); }
    void u32(std::vector<std::uint8_t>& v, std::uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF); }

    // The default for declared means the real body size; any other value is written as given, even
    // if it is wrong.
    void chunk(const char* id, const std::vector<std::uint8_t>& body, std::uint32_t declared = 0xFFFFFFFF) {
        bytes.insert(bytes.end(), id, id + 4);
        u32(bytes, declared == 0xFFFFFFFF ? static_cast<std::uint32_t>(body.size()) : declared);
        bytes.insert(bytes.end(), body.begin(), body.end());
        // RIFF chunks start at even offsets. The pad byte is not counted in the chunk's size.
        if (body.size() & 1) bytes.push_back(0);
    }
    void fmt(int format, int channels, std::uint32_t rate, int bits, int blockAlign = -1, bool extensible = false) {
        std::vector<std::uint8_t> b;
        u16(b, extensible ? 0xFFFE : format);
        u16(b, channels);
        u32(b, rate);
        u32(b, rate * channels * bits / 8);
        // A negative blockAlign asks for the consistent value, such as 2 * 16 / 8 = 4 for 16-bit
        // stereo.
        u16(b, blockAlign < 0 ? channels * bits / 8 : blockAlign);
        u16(b, bits);
        if (extensible) {
            // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
            u16(b, 22);
            u16(b, bits);
            u32(b, 3);
            u16(b, format);  // sub-format GUID starts with the format tag
            for (int i = 0; i < 14; ++i) b.push_back(0);
        }
        chunk("fmt ", b);
    }
};

TEST(WavImage, RoundTripsSixteenBitImages) {
    PcmSound s;
    s.sampleRate = 44100;
    s.channels = 2;
    s.samples = {0, 1, -1, 32767, -32768, 1234};
    const auto image = encodeWavImage(s);
    // A 44-byte header, then six samples of two bytes, which make three stereo frames.
    ASSERT_EQ(image.size(), 44u + 12);
    const auto back = decodeWavImage(image.data(), image.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sampleRate, 44100);
    EXPECT_EQ(back->channels, 2);
    EXPECT_EQ(back->samples, s.samples);
    EXPECT_EQ(back->frames(), 3u);
}

TEST(WavImage, ConvertsOtherEncodingsToSixteenBits) {
    {   // 8-bit unsigned mono, with an odd-sized chunk before the data
        WavBuilder w;
        w.fmt(1, 1, 8000, 8);
        // Three bytes get a pad byte. A reader that forgot to skip it would look for the data
        // chunk one byte early.
        w.chunk("LIST", {'a', 'b', 'c'});
        w.chunk("data", {0, 128, 255});
        const auto s = decodeWavImage(w.bytes.data(), w.bytes.size());
        ASSERT_TRUE(s);
        // Each byte becomes (v - 128) * 256, so 255 gives 127 * 256 = 32512.
        EXPECT_EQ(s->samples, (std::vector<std::int16_t>{-32768, 0, 32512}));
    }
    {   // float, through the extensible header; out-of-range and NaN values are tamed
        WavBuilder w;
        w.fmt(3, 1, 48000, 32, -1, true);
        std::vector<std::uint8_t> data;
        for (float f : {0.5f, -1.0f, 2.0f, std::numeric_limits<float>::quiet_NaN()}) {
            std::uint8_t b[4];
            std::memcpy(b, &f, 4);
            data.insert(data.end(), b, b + 4);
        }
        w.chunk("data", data);
        const auto s = decodeWavImage(w.bytes.data(), w.bytes.size());
        ASSERT_TRUE(s);
        // The scale is 32767 with rounding: 0.5 gives 16383.5, stored as 16384. 2.0 is clamped and
        // NaN becomes silence.
        EXPECT_EQ(s->samples, (std::vector<std::int16_t>{16384, -32767, 32767, 0}));
    }
    {   // 24-bit keeps the top 16 bits
        WavBuilder w;
        w.fmt(1, 1, 22050, 24);
        w.chunk("data", {0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF});
        const auto s = decodeWavImage(w.bytes.data(), w.bytes.size());
        ASSERT_TRUE(s);
        // Samples are little-endian, so the first is 0x332211 and dropping its low byte leaves
        // 0x3322.
        EXPECT_EQ(s->samples, (std::vector<std::int16_t>{0x3322, -1}));
    }
}

TEST(WavImage, CutsDataThatRunsPastTheImage) {
    WavBuilder w;
    w.fmt(1, 2, 48000, 16);
    // Claims a gigabyte, holds five bytes: two whole 16-bit samples = one frame.
    w.chunk("data", {1, 0, 2, 0, 9}, 0x40000000);
    const auto s = decodeWavImage(w.bytes.data(), w.bytes.size());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->samples, (std::vector<std::int16_t>{1, 2}));
}

TEST(WavImage, RefusesWhatItCannotPlay) {
    std::string error;
    EXPECT_FALSE(decodeWavImage(nullptr, 0, &error));
    const std::uint8_t junk[16] = {'R', 'I', 'F', 'X'};
    EXPECT_FALSE(decodeWavImage(junk, sizeof junk, &error));

    struct Case {
        const char* what;
        int format, channels, rate, bits, blockAlign;
    };
    const Case cases[] = {
        {"three channels", 1, 3, 48000, 16, -1},
        {"rate zero", 1, 1, 0, 16, -1},
        {"12-bit", 1, 1, 48000, 12, -1},
        {"a-law", 6, 1, 8000, 8, -1},
        {"block size lies", 1, 2, 48000, 16, 3},
    };
    for (const Case& c : cases) {
        WavBuilder w;
        w.fmt(c.format, c.channels, static_cast<std::uint32_t>(c.rate), c.bits, c.blockAlign);
        // Real data is present, so a refusal cannot be put down to an empty sound.
        w.chunk("data", {0, 0, 0, 0, 0, 0});
        // Cleared so that a message from the previous case cannot satisfy the check below.
        error.clear();
        EXPECT_FALSE(decodeWavImage(w.bytes.data(), w.bytes.size(), &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    WavBuilder noData;
    noData.fmt(1, 1, 48000, 16);
    EXPECT_FALSE(decodeWavImage(noData.bytes.data(), noData.bytes.size(), &error));
    WavBuilder noFormat;
    noFormat.chunk("data", {0, 0});
    EXPECT_FALSE(decodeWavImage(noFormat.bytes.data(), noFormat.bytes.size(), &error));
}

}  // namespace
}  // namespace kiln::platform
