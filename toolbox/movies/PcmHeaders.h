// The headers of WAV and AIFF/AIFF-C files that hold plain uncompressed sound (or AIFF-C's
// IMA 4:1), read without libavformat: such a file plays without loading FFmpeg at all. The fields
// are what libavformat's own demuxers report for the same header; any header outside the common
// cases (streamed lengths, truncated data, unusual widths or codes) is left to libavformat.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vorlane::movies {

struct PcmHeader {
    const char* formatName = "";  // "wav" or "aiff", libavformat's names
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t codecTag = 0;  // AIFF-C's compression type, first byte lowest; WAV's format tag
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint64_t channelMask = 0;  // the speaker positions of an extensible WAV; 0 = none
    int bitsPerCodedSample = 0;
    int blockAlign = 0;
    int64_t bitRate = 0;
    uint64_t dataStart = 0;  // the first sample byte
    uint64_t frames = 0;     // as the header counts them (IMA 4:1: its packets of 64 frames)
};

// Copies n bytes at pos to dst; false unless all of them are there.
using ReadAt = std::function<bool(uint64_t pos, void* dst, size_t n)>;

// The header of a file of size bytes, or nothing when it is not one of these.
std::optional<PcmHeader> ReadPcmHeader(uint64_t size, const ReadAt& read);

}  // namespace vorlane::movies
