// Sound media of a long raw stream (FLAC, MP3) whose frames are found as playing reaches them:
// nothing is read at open beyond the headers, and the index kept is one resumable point per
// stretch of frames, so that start and memory do not grow with the file's length.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "movies/FileSoundMedia.h"
#include "movies/SplitFrames.h"

namespace vorlane::movies {

class ScannedFrameMedia : public MediaObject {
  public:
    // duration: the stream's length as its header gives it. Frames whose duration the scan
    // leaves open last unitFrames.
    ScannedFrameMedia(SampleBytes bytes, std::unique_ptr<FrameScanner> scanner, int64_t duration,
                      uint32_t unitFrames);
    OSErr Plan(int64_t time, uint64_t byteLimit, uint32_t sampleLimit,
               RunPlan* plan) const override;
    OSErr Read(const RunPlan& plan, uint8_t* dst) const override;

    // Frames per stretch: one resumable point is kept for each.
    static constexpr size_t kStretch = 256;

  private:
    struct Checkpoint {
        ScanPoint point;
        int64_t time = 0;
    };
    // The frames of stretch c into the window; the point after them kept when it is new.
    OSErr FillWindow(size_t c) const;
    // The window made to hold time; invalidTime when no frame does.
    OSErr WindowAt(int64_t time) const;

    SampleBytes bytes_;
    uint32_t unitFrames_;
    mutable std::mutex lock_;
    mutable std::unique_ptr<FrameScanner> scanner_;
    mutable std::vector<Checkpoint> checkpoints_;
    mutable bool scannedAll_ = false;  // the last checkpoint's stretch ends the stream
    mutable size_t windowStretch_ = SIZE_MAX;
    mutable std::vector<PacketEntry> window_;
    mutable int64_t windowEnd_ = 0;
};

}  // namespace vorlane::movies
