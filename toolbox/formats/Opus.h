// Opus's identification header (OpusHead): the one reading of it, for the Ogg reader, the libopus
// decoder and what a movie reports of libavcodec's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorlane::formats {

// Opus decodes at 48 kHz whatever rate the header says the input had.
inline constexpr uint32_t kOpusRate = 48000;
// "OpusHead" to the channel mapping family; a family other than 0 adds its table after it.
inline constexpr size_t kOpusHeadBytes = 19;

struct OpusHead {
    uint8_t version = 0;  // 0x0N for every version a decoder of version 0 reads
    uint8_t channels = 0;
    uint16_t preSkip = 0;    // frames at 48 kHz the decoder drops at the start
    uint32_t inputRate = 0;  // the rate of the input before encoding, for information
    int16_t gainQ8 = 0;      // output gain, dB in Q7.8
    uint8_t mappingFamily = 0;
};

// The fixed part of the header; nothing when head is shorter or does not begin "OpusHead".
std::optional<OpusHead> ParseOpusHead(std::span<const uint8_t> head);

// The pre-skip field alone, as libavcodec's decoder reads it from its extradata: 0 when the
// bytes are too few to hold it.
uint32_t OpusPreSkip(std::span<const uint8_t> head);

}  // namespace vorlane::formats
