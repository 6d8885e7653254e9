// The frames of a raw stream of sound (MP3, native FLAC), split where each frame's own header
// says it ends, as libavcodec's parsers split them for libavformat's reading: the same byte
// runs, and the same duration for each.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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

// Where a scan of frames stands between two frames: enough to go on from there later.
struct ScanPoint {
    uint64_t pos = 0;
    uint32_t lastHeader = 0;  // MPEG audio: the last header met, and how far it is trusted
    int32_t headerCount = 0;
    int32_t layer = 0;
    uint32_t duration = 0;
};

// Frames one after another, read as they are reached.
class FrameScanner {
  public:
    enum class Step { Frame, End, Failed };
    virtual ~FrameScanner() = default;
    // The next frame; End after the last, Failed when the bytes cannot be read or are no such
    // stream.
    virtual Step Next(SplitFrame* frame) = 0;
    virtual ScanPoint Point() const = 0;
    // Goes on from a point an earlier scan of the same bytes gave.
    virtual void Resume(const ScanPoint& point) = 0;
};

// The MPEG audio frames of [first, end), as SplitMp3Frames gives them.
std::unique_ptr<FrameScanner> Mp3FrameScanner(const ReadAt& read, uint64_t first, uint64_t end);

// The frames of a native FLAC stream of [first, end). Strict: as SplitFlacFrames gives them,
// Failed where a frame's CRC-16 does not check. Otherwise a damaged frame ends at the next
// valid header that follows on, and goes to the decoder as it is.
std::unique_ptr<FrameScanner> FlacFrameScanner(const ReadAt& read, uint64_t first, uint64_t end,
                                               const std::array<uint8_t, 34>& streamInfo,
                                               bool strict);

// The frame count of a fixed-block FLAC stream in [first, end) whose STREAMINFO gives its
// length, when its last frame is where that length puts it: numbered and sized as the last,
// its CRC-16 checking to the end. Read from the end alone; nothing otherwise.
std::optional<uint64_t> FlacFramesByStreamInfo(const ReadAt& read, uint64_t first, uint64_t end,
                                               const std::array<uint8_t, 34>& streamInfo,
                                               uint64_t totalFrames);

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
