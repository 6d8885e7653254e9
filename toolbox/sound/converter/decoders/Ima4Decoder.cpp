// IMA 4:1 ADPCM as QuickTime stores it ("ima4"), decoded here: each channel's packet is 34
// bytes, a 2-byte header (the top nine bits of the predictor, seven bits of step index) and 32
// bytes of 64 four-bit codes, low nibble first; the channels' packets of one block follow one
// another. A header whose step index is the running one and whose predictor is within 127 of
// the running predictor continues the running state, as QuickTime's own decoder does.
#include <array>
#include <cstdint>

#include "core/ByteOrder.h"
#include "sound/converter/decoders/NativeBackends.h"
#include "sound/converter/decoders/NativeDecoder.h"

namespace vorlane::sound::converter {
namespace {

constexpr size_t kPacketBytes = 34;
constexpr size_t kPacketFrames = 64;
constexpr int kMostChannels = 8;

// The IMA ADPCM tables: the step for each of the 89 step indexes, and how each code moves the
// index.
constexpr std::array<int16_t, 89> kSteps = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<int8_t, 16> kIndexMoves = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                -1, -1, -1, -1, 2, 4, 6, 8};

struct ChannelState {
    int predictor = 0;
    int index = 0;
};

inline int16_t Expand(ChannelState& s, unsigned code) {
    const int step = kSteps[size_t(s.index)];
    int diff = step >> 3;
    if (code & 4)
        diff += step;
    if (code & 2)
        diff += step >> 1;
    if (code & 1)
        diff += step >> 2;
    int p = code & 8 ? s.predictor - diff : s.predictor + diff;
    p = p < -32768 ? -32768 : p > 32767 ? 32767 : p;
    s.predictor = p;
    int index = s.index + kIndexMoves[code];
    s.index = index < 0 ? 0 : index > 88 ? 88 : index;
    return int16_t(p);
}

class Ima4Decoder final : public NativeDecoder {
  public:
    bool Open(const DecoderSetup& setup) {
        if (setup.channels < 1 || setup.channels > kMostChannels)
            return false;
        if (setup.blockBytes && setup.blockBytes != kPacketBytes * size_t(setup.channels))
            return false;
        SetLayout(IntegerFormatFor(setup.outputBits), setup.channels, setup.rate);
        return true;
    }

  private:
    bool Decode(const uint8_t* data, size_t size) override;

    std::array<ChannelState, kMostChannels> state_{};
};

bool Ima4Decoder::Decode(const uint8_t* data, size_t size) {
    const size_t ch = size_t(channels());
    const size_t block = kPacketBytes * ch;
    if (size == 0 || size % block != 0)
        return false;
    // Every header checked before anything is decoded: a damaged block gives nothing.
    for (size_t at = 0; at < size; at += kPacketBytes) {
        if ((data[at + 1] & 0x7F) > 88)
            return false;
    }
    for (size_t b = 0; b < size / block; ++b) {
        uint8_t* out = Reserve(kPacketFrames);
        for (size_t c = 0; c < ch; ++c) {
            const uint8_t* p = data + b * block + c * kPacketBytes;
            ChannelState& s = state_[c];
            const int header = int16_t(bytes::U16(std::span<const uint8_t>(p, kPacketBytes), 0));
            const int index = header & 0x7F;
            const int predictor = header & ~0x7F;
            const int drift = predictor - s.predictor;
            if (s.index != index || drift > 0x7F || drift < -0x7F) {
                s.index = index;
                s.predictor = predictor;
            }
            int16_t decoded[kPacketFrames];
            for (size_t i = 0; i < kPacketFrames / 2; ++i) {
                const uint8_t codes = p[2 + i];
                decoded[2 * i] = Expand(s, codes & 15u);
                decoded[2 * i + 1] = Expand(s, codes >> 4);
            }
            PutChannel(decoded, kPacketFrames, c, ch, format(), out);
        }
        Commit(kPacketFrames);
    }
    return true;
}

}  // namespace

bool Ima4Available() {
    return true;
}

std::unique_ptr<Decoder> OpenIma4Decoder(const DecoderSetup& setup) {
    auto decoder = std::make_unique<Ima4Decoder>();
    if (!decoder->Open(setup))
        return nullptr;
    return decoder;
}

}  // namespace vorlane::sound::converter
