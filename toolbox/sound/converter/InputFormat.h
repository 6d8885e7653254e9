// What the converter knows about an input format: which libavcodec decoder reads it, how its
// described chunks split back into packets, and whether its bytes already are the output.
#pragma once

#include <cstdint>
#include <optional>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "sound/DecompressionParams.h"
#include "sound/Sound.h"

namespace vorlane::sound::converter {

// How a chunk of input bytes is cut into the packets handed to the decoder.
enum class Packeting {
    Frames,    // uncompressed or one byte per sample: any whole number of frames
    Blocks,    // fixed blocks of blockBytes, each framesPerBlock frames
    Variable,  // packets of differing size: commonFrameSize, else an even split
};

struct InputPlan {
    AVCodecID codec = AV_CODEC_ID_NONE;
    Packeting packeting = Packeting::Frames;
    uint32_t frameBytes = 0;      // Frames: bytes per input frame (all channels)
    uint32_t blockBytes = 0;      // Blocks: bytes per block
    uint32_t framesPerBlock = 0;  // Blocks: frames each block decodes to
    bool groupBlocks = false;     // Blocks: several blocks may share one packet
    bool needsParams = false;     // cannot be decoded without decompression parameters
};

// The decoder for an input format by its four-character code alone (what opening a converter
// can know), or nothing when no decoder reads it.
std::optional<AVCodecID> CodecForFormat(OSType format, int sampleSize);

// The full plan once the decompression parameters (if any) are known. Fails (nothing) when the
// parameters contradict the format or a needed one is missing.
std::optional<InputPlan> PlanInput(OSType format, int sampleSize, int channels,
                                   const DecompressionParams* params);

}  // namespace vorlane::sound::converter
