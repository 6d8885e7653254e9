// The metadata of a native FLAC file, read without libavformat: the stream's parameters from
// STREAMINFO and where the first frame begins. The frames themselves are split by
// SplitFlacFrames (SplitFrames.h), so that a FLAC file needs no FFmpeg library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "movies/PcmHeaders.h"

namespace vorlane::movies {

struct FlacHeader {
    std::array<uint8_t, 34> streamInfo{};  // the block as it stands: the decoder's extradata
    uint32_t rate = 0;
    uint16_t channels = 0;
    int bits = 0;
    uint64_t totalFrames = 0;  // 0: not known
    uint64_t channelMask = 0;  // FLAC's fixed speaker positions for 1 to 8 channels
    uint64_t firstFrame = 0;   // where the first frame begins
};

// The header of a file of size bytes that starts with "fLaC", or nothing.
std::optional<FlacHeader> ReadFlacHeader(uint64_t size, const ReadAt& read);

}  // namespace vorlane::movies
