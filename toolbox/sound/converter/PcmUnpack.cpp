/*
 * Unpacking is driven by a small description: PcmLayoutFor maps a codec to its sample width, byte
 * order, output format and one operation, and UnpackPcm applies these to each sample. UnpackPcm
 * first offers the work to UnpackQuickly, which either does all of it or returns false with
 * nothing written. What it declines goes through a general loop that builds each sample byte by
 * byte. dst must have room for samples times the output width and must not overlap src.
 */
#include "sound/converter/PcmUnpack.h"

#include <array>
#include <bit>
#include <cstring>

#include "libav/CodecFacts.h"

namespace vorlane::sound::converter {
namespace {

using Op = PcmLayout::Op;

// G.711 expansions, the standard tables that libavcodec's decoders use as well.
int16_t MuLawToLinear(uint8_t code) {
    // Mu-law codes are stored inverted. 0xFF becomes 0, so t is 0x84 and the result is 0. 0x00
    // becomes 0xFF, so t is (120 + 132) << 7 = 32256 and the result is 132 - 32256 = -32124.
    code = uint8_t(~code);
    int t = ((code & 0x0F) << 3) + 0x84;
    t <<= (code & 0x70) >> 4;
    return int16_t((code & 0x80) ? (0x84 - t) : (t - 0x84));
}

int16_t ALawToLinear(uint8_t code) {
    // The XOR undoes the inversion of every other bit. 0xD5 becomes 0x80, which is segment 0 and
    // gives 1 << 3 = 8; 0x55 gives -8, so no code expands to 0. 0xAA becomes 0xFF, which is
    // segment 7 and gives 63 << 9 = 32256.
    code ^= 0x55;
    int t = code & 0x0F;
    const int segment = (code & 0x70) >> 4;
    if (segment)
        t = (t + t + 1 + 32) << (segment + 2);
    else
        t = (t + t + 1) << 3;
    return int16_t((code & 0x80) ? t : -t);
}

template <int16_t (*Expand)(uint8_t)>
const std::array<int16_t, 256>& Table() {
    // Each Expand function has its own table, filled once at first use. Initialising a local
    // static is thread-safe, so several threads may unpack at the same time.
    static const std::array<int16_t, 256> table = [] {
        std::array<int16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = Expand(uint8_t(i));
        return t;
    }();
    return table;
}

}  // namespace

std::optional<PcmLayout> PcmLayoutFor(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_PCM_U8:
            return PcmLayout{AV_SAMPLE_FMT_U8, 1, false, Op::None};
        case AV_CODEC_ID_PCM_S8:
            // FFmpeg's 8-bit sample format is unsigned, so here it is the signed input that has to
            // be flipped; at the wider sizes it is the unsigned one.
            return PcmLayout{AV_SAMPLE_FMT_U8, 1, false, Op::FlipSign};
        case AV_CODEC_ID_PCM_S16LE:
            return PcmLayout{AV_SAMPLE_FMT_S16, 2, false, Op::None};
        case AV_CODEC_ID_PCM_S16BE:
            return PcmLayout{AV_SAMPLE_FMT_S16, 2, true, Op::None};
        case AV_CODEC_ID_PCM_U16LE:
            return PcmLayout{AV_SAMPLE_FMT_S16, 2, false, Op::FlipSign};
        case AV_CODEC_ID_PCM_U16BE:
            return PcmLayout{AV_SAMPLE_FMT_S16, 2, true, Op::FlipSign};
        case AV_CODEC_ID_PCM_S24LE:
            // Three-byte samples come out as S32, so the output is wider than the input.
            return PcmLayout{AV_SAMPLE_FMT_S32, 3, false, Op::Widen24};
        case AV_CODEC_ID_PCM_S24BE:
            return PcmLayout{AV_SAMPLE_FMT_S32, 3, true, Op::Widen24};
        case AV_CODEC_ID_PCM_U24LE:
            return PcmLayout{AV_SAMPLE_FMT_S32, 3, false, Op::FlipWiden24};
        case AV_CODEC_ID_PCM_U24BE:
            return PcmLayout{AV_SAMPLE_FMT_S32, 3, true, Op::FlipWiden24};
        case AV_CODEC_ID_PCM_S32LE:
            return PcmLayout{AV_SAMPLE_FMT_S32, 4, false, Op::None};
        case AV_CODEC_ID_PCM_S32BE:
            return PcmLayout{AV_SAMPLE_FMT_S32, 4, true, Op::None};
        case AV_CODEC_ID_PCM_U32LE:
            return PcmLayout{AV_SAMPLE_FMT_S32, 4, false, Op::FlipSign};
        case AV_CODEC_ID_PCM_U32BE:
            return PcmLayout{AV_SAMPLE_FMT_S32, 4, true, Op::FlipSign};
        case AV_CODEC_ID_PCM_F32LE:
            return PcmLayout{AV_SAMPLE_FMT_FLT, 4, false, Op::None};
        case AV_CODEC_ID_PCM_F32BE:
            return PcmLayout{AV_SAMPLE_FMT_FLT, 4, true, Op::None};
        case AV_CODEC_ID_PCM_F64LE:
            return PcmLayout{AV_SAMPLE_FMT_DBL, 8, false, Op::None};
        case AV_CODEC_ID_PCM_F64BE:
            return PcmLayout{AV_SAMPLE_FMT_DBL, 8, true, Op::None};
        case AV_CODEC_ID_PCM_MULAW:
            return PcmLayout{AV_SAMPLE_FMT_S16, 1, false, Op::MuLaw};
        case AV_CODEC_ID_PCM_ALAW:
            return PcmLayout{AV_SAMPLE_FMT_S16, 1, false, Op::ALaw};
        default:
            return std::nullopt;
    }
}

namespace {

// The common layouts in loops the compiler vectorises: the machine's byte order or the other
// one at the same width, and 8-bit samples of the other sign convention.
template <typename T>
void Swapped(const uint8_t* src, size_t samples, uint8_t* dst) {
    for (size_t i = 0; i < samples; ++i) {
        T v;
        // memcpy allows src and dst to be unaligned for T, as packed sound data can be.
        std::memcpy(&v, src + i * sizeof(T), sizeof(T));
        if constexpr (sizeof(T) == 2)
            v = __builtin_bswap16(v);
        else if constexpr (sizeof(T) == 4)
            v = __builtin_bswap32(v);
        else
            v = __builtin_bswap64(v);
        std::memcpy(dst + i * sizeof(T), &v, sizeof(T));
    }
}

bool UnpackQuickly(const PcmLayout& layout, const uint8_t* src, size_t samples, uint8_t* dst) {
    constexpr bool little = std::endian::native == std::endian::little;
    if (layout.op == Op::FlipSign && layout.inBytes == 1) {
        for (size_t i = 0; i < samples; ++i)
            dst[i] = uint8_t(src[i] ^ 0x80);
        return true;
    }
    if (layout.op != Op::None || layout.inBytes == 3)
        return false;
    // True when the input is in the machine's own order: both sides say big-endian, or both say
    // little-endian.
    if (layout.bigEndian != little) {
        std::memcpy(dst, src, samples * layout.inBytes);
        return true;
    }
    switch (layout.inBytes) {
        case 2:
            Swapped<uint16_t>(src, samples, dst);
            return true;
        case 4:
            Swapped<uint32_t>(src, samples, dst);
            return true;
        case 8:
            Swapped<uint64_t>(src, samples, dst);
            return true;
        // One-byte samples reach this on a big-endian machine, since their layout says
        // little-endian. The general loop then copies them.
        default:
            return false;
    }
}

}  // namespace

void UnpackPcm(const PcmLayout& layout, const uint8_t* src, size_t samples, uint8_t* dst) {
    if (UnpackQuickly(layout, src, samples, dst))
        return;
    const int outBytes = libav::BytesPerSample(layout.out);
    const int bits = layout.inBytes * 8;
    const auto& mu = Table<MuLawToLinear>();
    const auto& a = Table<ALawToLinear>();
    for (size_t i = 0; i < samples; ++i, src += layout.inBytes, dst += outBytes) {
        uint64_t v = 0;
        for (int b = 0; b < layout.inBytes; ++b) {
            // Bytes are gathered from the most significant down. The little-endian bytes 56 34 12
            // are read at 2, 1, 0 and give 0x123456.
            const int at = layout.bigEndian ? b : layout.inBytes - 1 - b;
            v = (v << 8) | src[at];
        }
        switch (layout.op) {
            case Op::None:
                break;
            case Op::FlipSign:
                // The top bit of the input width is flipped: the unsigned 16-bit midpoint 0x8000
                // becomes 0.
                v ^= uint64_t(1) << (bits - 1);
                break;
            case Op::Widen24:
                // The sample moves to the top of 32 bits, which keeps full scale at full scale and
                // puts the sign bit in place: 0x800000 becomes 0x80000000.
                v = (v << 8) & 0xFFFFFFFFu;
                break;
            case Op::FlipWiden24:
                // The sign is flipped while the value is still 24 bits wide, so the midpoint
                // 0x800000 becomes 0.
                v = ((v ^ 0x800000u) << 8) & 0xFFFFFFFFu;
                break;
            case Op::MuLaw:
                v = uint16_t(mu[v & 0xFF]);
                break;
            case Op::ALaw:
                v = uint16_t(a[v & 0xFF]);
                break;
        }
        // The value's bits as a native sample of the output width.
        if (outBytes == 1) {
            dst[0] = uint8_t(v);
        } else if (outBytes == 2) {
            const auto s = uint16_t(v);
            // dst need not be aligned for the output type, so the wider samples are stored with
            // memcpy.
            std::memcpy(dst, &s, 2);
        } else if (outBytes == 4) {
            const auto s = uint32_t(v);
            std::memcpy(dst, &s, 4);
        } else {
            std::memcpy(dst, &v, 8);
        }
    }
}

}  // namespace vorlane::sound::converter
