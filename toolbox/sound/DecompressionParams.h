// The decompression parameters that travel from a media's sample description to the
// converter, as the bytes of the description's "wave" extension.
//
// Layout: a list of big-endian atoms, each [size:u32][type:u32][payload], ending with a
// terminator atom (size 8, type 0):
//   "frma"  the data format (u32)
//   "vlcp"  the codec parameters below (fixed fields, then the codec's extradata)
//   "vlln"  the later links of a chained stream, when there are any (see Link)
// The platform makes and reads these bytes itself; they never leave the process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/MacTypes.h"

namespace vorlane::sound {

// The highest true sample rate the converter takes; media that claim more are not sound.
constexpr uint32_t kMostSampleRate = 10'000'000;

struct DecompressionParams {
    OSType format = 0;
    std::string codecName;    // libavcodec's name of the codec ("aac", "mp3", ...)
    uint32_t sampleRate = 0;  // the true rate, also where the description's is lower
    uint16_t channels = 0;
    uint64_t channelMask = 0;  // native channel order mask, 0 when unknown
    int32_t bitsPerCodedSample = 0;
    int32_t bitsPerRawSample = 0;
    int32_t blockAlign = 0;  // bytes per packet for fixed-size packets
    int32_t frameSize = 0;   // frames per packet, 0 when it varies
    int64_t bitRate = 0;
    // Priming: decoded frames to drop at the start, beyond what the decoder drops by itself
    // from its own parameters (Opus pre-skip).
    uint32_t skipFrames = 0;
    uint64_t keepFrames = 0;  // frames to play after the priming; 0 = all
    std::vector<uint8_t> extradata;
    // A chained stream (Ogg: logical streams one after another in one file) plays each link
    // with its own header: at the link's first packet the decoder is drained and opened again
    // with the link's extradata, and the link's own trimming replaces the one before. The
    // skip and keep above are the first link's.
    struct Link {
        uint64_t firstPacket = 0;  // packets of the stream before the link's first one
        uint32_t skipFrames = 0;
        uint64_t keepFrames = 0;  // 0 = all
        std::vector<uint8_t> extradata;
    };
    std::vector<Link> links;  // in stream order
};

// Bounds what a description may ask the converter to hold.
inline constexpr size_t kMostLinks = 4096;

inline constexpr OSType kFormatAtomType = VL_FOURCC('f', 'r', 'm', 'a');
inline constexpr OSType kCodecParamsAtomType = VL_FOURCC('v', 'l', 'c', 'p');
inline constexpr OSType kLinksAtomType = VL_FOURCC('v', 'l', 'l', 'n');

std::vector<uint8_t> EncodeDecompressionParams(const DecompressionParams& params);

// Reads what EncodeDecompressionParams wrote; nothing when the bytes are not such a list
// (every size is checked against bytes). Unknown atoms are skipped.
std::optional<DecompressionParams> DecodeDecompressionParams(std::span<const uint8_t> bytes);

}  // namespace vorlane::sound
