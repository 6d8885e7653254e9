// The one judge of whether an output has stopped playing. Whatever the output (a server's
// stream, a device, a file written in real time), its play position must keep moving while it
// holds sound: each time the position moves, what the output holds then must play within its
// own length and a grace. A position that stands still past that has stopped for good, and
// whoever waits on it gives up rather than wait for ever.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "sound/outputs/Output.h"

namespace vorlane::sound {

class StallWatch {
  public:
    // Longer than a server takes to start a stream or to play out the one before it, and than
    // a sink resuming from idle; short enough that a stopped server is given up on at once
    // compared with how long a user waits.
    static constexpr auto kGrace = std::chrono::seconds(3);

    // Forgets the position: nothing is due to play (a pause, a new run, nothing held).
    void Reset() { deadline_.reset(); }

    // Looks at the play position `played` at `now`, with `held` frames taken by the output
    // beyond it at `rate` frames per second. True once the position has stood still past its
    // deadline; the watch is then reset.
    bool Stalled(uint64_t played, uint64_t held, uint32_t rate, Clock::time_point now);

    // When the position must have moved again; none while nothing is watched.
    std::optional<Clock::time_point> Deadline() const { return deadline_; }

  private:
    uint64_t lastPlayed_ = 0;
    std::optional<Clock::time_point> deadline_;
};

}  // namespace vorlane::sound
