// The sound of a QuickTime movie that holds one sound track of plain or IMA 4:1 samples, read
// from its atoms without libavformat: the track's sample description and where its chunks lie.
// The fields are what libavformat's QuickTime demuxer reports for the same movie; any movie
// outside the common cases (other tracks, edits that cut or shift the sound, sample tables the
// sound cannot be found from by arithmetic, MPEG-4 brands, fragments) is left to libavformat.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "movies/PcmHeaders.h"

namespace vorlane::movies {

// A run of sample bytes in the file.
struct QuickTimeChunk {
    uint64_t where = 0;
    uint64_t bytes = 0;
};

struct QuickTimeSound {
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t codecTag = 0;  // the sample description's format, first byte lowest
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint64_t channelMask = 0;  // from the track's channel layout; 0 = none given
    int bitsPerCodedSample = 0;
    int64_t bitRate = 0;
    // In file order of the sample table, cut at the end of the file (a truncated movie).
    std::vector<QuickTimeChunk> chunks;
};

// The sound of a movie file of size bytes, or nothing when it is not one this reader vouches for.
std::optional<QuickTimeSound> ReadQuickTimeSound(uint64_t size, const ReadAt& read);

}  // namespace vorlane::movies
