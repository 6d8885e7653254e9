/*
 * Finds and reads frames of compressed media by scanning them on demand instead of indexing the
 * whole file. Frames are grouped in stretches of kStretch; a checkpoint keeps the scanner's state
 * and the time at each known stretch's start, and one stretch at a time is held in the window.
 * Plan turns a time into a run of like frames, and Read later turns that run's sample number back
 * into a stretch and copies the bytes. Both take the lock, because even these const calls move the
 * scanner and replace the window.
 */
#include "movies/ScannedFrameMedia.h"

#include <algorithm>

namespace vorlane::movies {

// The first checkpoint is taken before any frame is scanned, so the list is never empty and starts
// at time 0. unitFrames is raised to at least 1 so that a frame without a duration of its own
// still advances time.
ScannedFrameMedia::ScannedFrameMedia(SampleBytes bytes, std::unique_ptr<FrameScanner> scanner,
                                     int64_t length, uint32_t unitFrames)
    : bytes_(std::move(bytes)),
      unitFrames_(std::max<uint32_t>(unitFrames, 1)),
      scanner_(std::move(scanner)) {
    duration = length;
    checkpoints_.push_back({scanner_->Point(), 0});
    window_.reserve(kStretch);
}

OSErr ScannedFrameMedia::FillWindow(size_t c) const {
    if (windowStretch_ == c)
        return noErr;
    // No stretch is marked as loaded while the window is being rebuilt, so a failed scan cannot
    // leave a partial window that a later call would take as complete.
    windowStretch_ = SIZE_MAX;
    window_.clear();
    scanner_->Resume(checkpoints_[c].point);
    int64_t t = checkpoints_[c].time;
    bool ended = false;
    while (window_.size() < kStretch) {
        SplitFrame f;
        const FrameScanner::Step step = scanner_->Next(&f);
        if (step == FrameScanner::Step::Failed)
            return ioErr;
        if (step == FrameScanner::Step::End) {
            ended = true;
            break;
        }
        PacketEntry e;
        e.where = f.where;
        e.size = f.size;
        e.duration = f.duration ? f.duration : unitFrames_;
        window_.push_back(e);
        t += e.duration;
    }
    // Only the last known stretch can reveal a new checkpoint; rescanning an earlier one must not
    // append a duplicate. If the frames end exactly on a stretch boundary, the next stretch is
    // found to be empty.
    if (c + 1 == checkpoints_.size()) {
        if (ended)
            scannedAll_ = true;
        else
            checkpoints_.push_back({scanner_->Point(), t});
    }
    windowStretch_ = c;
    windowEnd_ = t;
    return noErr;
}

OSErr ScannedFrameMedia::WindowAt(int64_t time) const {
    if (time < 0 || time >= duration)
        return invalidTime;
    // Finds the last checkpoint at or before time. Stepping back one is valid because the first
    // checkpoint is at 0 and time is not negative.
    auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), time,
                               [](int64_t v, const Checkpoint& p) { return v < p.time; });
    size_t c = size_t(it - checkpoints_.begin()) - 1;
    for (;;) {
        if (OSErr err = FillWindow(c); err != noErr)
            return err;
        if (time < windowEnd_)
            return window_.empty() ? OSErr(invalidTime) : OSErr(noErr);
        if (c + 1 >= checkpoints_.size())
            return invalidTime;  // the frames end before the header's length
        // Time lies beyond the stretches scanned so far, so go on to the one whose checkpoint
        // FillWindow has just added.
        ++c;
    }
}

OSErr ScannedFrameMedia::Plan(int64_t time, uint64_t byteLimit, uint32_t sampleLimit,
                              RunPlan* plan) const {
    std::lock_guard guard(lock_);
    if (OSErr err = WindowAt(time); err != noErr)
        return err;
    int64_t start = checkpoints_[windowStretch_].time;
    size_t first = 0;
    // Steps to the frame that contains time. With frames of 1152 and time 3000, it stops at first
    // = 2 with start = 2304, since the next frame would begin at 3456.
    while (first + 1 < window_.size() && start + window_[first].duration <= time) {
        start += window_[first].duration;
        ++first;
    }
    const PacketEntry& head = window_[first];
    plan->firstSample = windowStretch_ * kStretch + first;
    plan->bytesPerSample = head.size;
    plan->startTime = start;
    plan->durationPerSample = head.duration;
    plan->count = 0;
    if (head.size > byteLimit)
        return paramErr;
    uint64_t bytes = 0;
    // The run ends at the first frame of another size or duration, at either limit (a sampleLimit
    // of 0 means none), or at the window's end, so Read needs a single stretch.
    for (size_t i = first; i < window_.size() && window_[i].size == head.size &&
                           window_[i].duration == head.duration && bytes + head.size <= byteLimit &&
                           (sampleLimit == 0 || plan->count < sampleLimit);
         ++i) {
        bytes += head.size;
        ++plan->count;
    }
    return noErr;
}

OSErr ScannedFrameMedia::Read(const RunPlan& plan, uint8_t* dst) const {
    std::lock_guard guard(lock_);
    const size_t c = size_t(plan.firstSample / kStretch);
    size_t i = size_t(plan.firstSample % kStretch);
    if (c >= checkpoints_.size())
        return invalidTime;
    if (OSErr err = FillWindow(c); err != noErr)
        return err;
    const size_t end = i + plan.count;
    if (end > window_.size())
        return invalidTime;
    while (i < end) {
        // Frames that follow each other are copied in one read.
        const PacketEntry& p = window_[i];
        uint64_t n = p.size;
        size_t j = i + 1;
        // Frames of 400 bytes at 1000, 1400 and 1900 take two reads: 800 bytes from 1000, then 400
        // from 1900.
        while (j < end && window_[j].where == p.where + n) {
            n += window_[j].size;
            ++j;
        }
        if (!bytes_.Copy(p.where, false, n, dst))
            return ioErr;
        dst += n;
        i = j;
    }
    return noErr;
}

}  // namespace vorlane::movies
