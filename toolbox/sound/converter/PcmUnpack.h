// Uncompressed input of any byte order, sign convention or width unpacked into a sample
// format that swresample takes (native-endian U8, S16, S32, float, double), without a decoder:
// the player's loop converts uncompressed sound with no allocation at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

namespace vorlane::sound::converter {

struct PcmLayout {
    enum class Op : uint8_t { None, FlipSign, Widen24, FlipWiden24, MuLaw, ALaw };
    AVSampleFormat out = AV_SAMPLE_FMT_NONE;
    uint8_t inBytes = 0;  // bytes of one input sample
    bool bigEndian = false;
    Op op = Op::None;
};

// The layout of an uncompressed codec, or nothing for those left to libavcodec.
std::optional<PcmLayout> PcmLayoutFor(AVCodecID codec);

// Unpacks samples (all channels counted) from src into dst, in layout.out.
void UnpackPcm(const PcmLayout& layout, const uint8_t* src, size_t samples, uint8_t* dst);

}  // namespace vorlane::sound::converter
