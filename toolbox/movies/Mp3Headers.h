// The start of an MP3 file, read without libavformat: the ID3v2 tag passed over, the first
// frame's header, and its Xing/Info and LAME tags (length and gapless padding), as
// libavformat's own demuxer reads them. The frames are split by SplitMp3Frames
// (SplitFrames.h), so that an MP3 file needs no FFmpeg library.
#pragma once

#include <cstdint>
#include <optional>

#include "movies/PcmHeaders.h"

namespace vorlane::movies {

// The MPEG audio decoder's own delay in frames (528), and the one frame more that libavformat
// counts with it: what a LAME tag's delays are reckoned against.
constexpr uint32_t kMp3DecoderDelay = 528 + 1;

struct Mp3Header {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint32_t framesPerPacket = 0;  // 1152, or 576 for MPEG-2 and 2.5
    uint64_t firstFrame = 0;       // the first frame of sound (after any Xing/Info frame)
    int64_t bitRate = 0;           // as libavformat reports it
    uint32_t startSkip = 0;        // frames to drop at the start, 0 without a LAME tag
    uint64_t packets = 0;          // the Xing/Info count of frames, 0 when unknown
    uint64_t tagFrame = 0;         // where the Xing/Info frame begins (with packets)
    uint32_t streamBytes = 0;      // the Xing/Info count of bytes from there, 0 when unknown
    uint32_t endPad = 0;           // the LAME tag's padding at the end
    bool gapless = false;          // a LAME tag gave the padding
};

// The header of a file of size bytes, or nothing when it is not a plain MPEG-1/2 layer III
// file of the kind this reader vouches for (tags at the end, VBRI headers and junk before the
// first frame are libavformat's to read).
std::optional<Mp3Header> ReadMp3Header(uint64_t size, const ReadAt& read);

}  // namespace vorlane::movies
