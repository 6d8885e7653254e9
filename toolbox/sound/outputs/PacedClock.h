// The play position of an output without a device: frames count as played when the wall clock
// passes them (paced), or as soon as they are written (unpaced). When the writer falls behind,
// the clock waits for it instead of running ahead, as a device would after an underrun.
#pragma once

#include <cstdint>
#include <optional>

#include "sound/outputs/Output.h"

namespace vorlane::sound {

class PacedClock {
  public:
    explicit PacedClock(bool paced) : paced_(paced) {}

    void Start(uint32_t rate);
    void Wrote(uint64_t frames);
    uint64_t Played() const;
    uint64_t Written() const { return written_; }
    Clock::time_point WhenPlayed(uint64_t frame) const;
    // Forgets what has not played yet.
    void Stop();
    // Stands still (paused) or goes on from where it stood.
    void Pause(bool paused);

  private:
    bool paced_;
    uint32_t rate_ = 1;
    uint64_t written_ = 0;
    uint64_t base_ = 0;  // frame that played at baseTime_
    Clock::time_point baseTime_{};
    std::optional<Clock::time_point> pausedAt_;
    uint64_t pausedPlayed_ = 0;  // the position while paused
};

}  // namespace vorlane::sound
