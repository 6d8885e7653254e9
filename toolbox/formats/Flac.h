// FLAC's STREAMINFO block: the one reading of its fields, for the FLAC header reader, the frame
// splitter and the libFLAC decoder alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlane::formats {

inline constexpr size_t kFlacStreamInfoBytes = 34;

struct FlacStreamInfo {
    uint32_t minBlock = 0;  // frames of sound in a block
    uint32_t maxBlock = 0;
    uint32_t minFrame = 0;  // bytes of a frame; 0: not known
    uint32_t maxFrame = 0;
    uint32_t rate = 0;         // Hz; 0 is invalid in a stream
    uint16_t channels = 0;     // 1 to 8
    int bits = 0;              // of one sample, 4 to 32
    uint64_t totalFrames = 0;  // 0: not known
};

// The fields of the block's body (without its 4-byte metadata header); nothing when fewer than
// kFlacStreamInfoBytes are given.
std::optional<FlacStreamInfo> ParseFlacStreamInfo(std::span<const uint8_t> body);

}  // namespace vorlane::formats
