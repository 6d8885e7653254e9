#include "sound/outputs/PacedClock.h"

#include <algorithm>

namespace vorlane::sound {

namespace {
constexpr uint64_t kNanosPerSecond = 1'000'000'000;
}

void PacedClock::Start(uint32_t rate) {
    rate_ = std::max<uint32_t>(rate, 1);
    written_ = 0;
    base_ = 0;
    baseTime_ = Clock::now();
}

void PacedClock::Wrote(uint64_t frames) {
    if (Played() >= written_) {
        // Idle or starved: the new frames start playing now.
        base_ = written_;
        baseTime_ = Clock::now();
    }
    written_ += frames;
}

uint64_t PacedClock::Played() const {
    if (!paced_)
        return written_;
    if (pausedAt_)
        return pausedPlayed_;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - baseTime_);
    if (elapsed.count() <= 0)
        return std::min(base_, written_);
    auto frames = static_cast<unsigned __int128>(elapsed.count()) * rate_ / kNanosPerSecond;
    return std::min<unsigned __int128>(base_ + frames, written_);
}

Clock::time_point PacedClock::WhenPlayed(uint64_t frame) const {
    if (!paced_ || frame <= base_)
        return baseTime_;
    if (pausedAt_)  // not while paused; asked again once resumed
        return Clock::now() + std::chrono::seconds(1);
    uint64_t ahead = frame - base_;
    // Rounded up, so that the frame has played by the time returned.
    uint64_t nanos =
        ahead / rate_ * kNanosPerSecond + (ahead % rate_ * kNanosPerSecond + rate_ - 1) / rate_;
    return baseTime_ + std::chrono::nanoseconds(nanos);
}

void PacedClock::Stop() {
    written_ = Played();
    base_ = written_;
    baseTime_ = Clock::now();
    if (pausedAt_)
        pausedAt_ = baseTime_;
}

void PacedClock::Pause(bool paused) {
    if (paused == pausedAt_.has_value())
        return;
    auto now = Clock::now();
    if (paused) {
        pausedPlayed_ = Played();
        pausedAt_ = now;
    } else {
        // The time spent paused is not played time.
        baseTime_ += now - *pausedAt_;
        pausedAt_.reset();
    }
}

}  // namespace vorlane::sound
