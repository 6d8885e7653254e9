// The frames of a raw stream of sound (MP3, native FLAC), split where each frame's own header
// says it ends, as libavcodec's parsers split them for libavformat's reading: the same byte
// runs, and the same duration for each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "movies/PcmHeaders.h"

namespace vorlane::movies {

struct SplitFrame {
    uint64_t where = 0;
    uint32_t size = 0;
    uint32_t duration = 0;  // frames of sound; 0 when no header has given it yet
};

// Sequential reading of [from, end) in large blocks, one byte or a run at a time.
class BlockBytes {
  public:
    BlockBytes(const ReadAt& read, uint64_t end) : read_(read), end_(end) {}
    uint64_t end() const { return end_; }
    // The byte at pos (< end); false when it cannot be read.
    bool At(uint64_t pos, uint8_t* b);
    // n bytes from pos (pos + n <= end) into dst.
    bool Copy(uint64_t pos, uint8_t* dst, size_t n);

  private:
    bool Fill(uint64_t pos);
    ReadAt read_;
    uint64_t end_;
    std::vector<uint8_t> block_;
    uint64_t blockStart_ = 0;
};

// The MPEG audio frames (layers I, II and III; MPEG-1, 2 and 2.5) of [first, end). Bytes that
// are no frame go with the frame after them, the bytes after the last whole frame make one
// last run, an ID3v1 or APE tag there is dropped, and so is a last run of zeros. Nothing when
// the bytes cannot be read.
std::optional<std::vector<SplitFrame>> SplitMp3Frames(const ReadAt& read, uint64_t first,
                                                      uint64_t end);

// The frames of a native FLAC stream in [first, end), given its STREAMINFO block: each from its
// header to the next header that is valid in full (sync, reserved bits, codes that agree with
// STREAMINFO, CRC-8, a frame or sample number that follows on) where the frame's own CRC-16
// checks, within STREAMINFO's frame sizes when it gives them; the last to the end. Nothing when
// the bytes cannot be read or are not such a stream throughout: damaged frames are left to
// libavformat's reading.
std::optional<std::vector<SplitFrame>> SplitFlacFrames(const ReadAt& read, uint64_t first,
                                                       uint64_t end,
                                                       const std::array<uint8_t, 34>& streamInfo);

}  // namespace vorlane::movies
