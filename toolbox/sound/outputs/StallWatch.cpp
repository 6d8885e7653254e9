#include "sound/outputs/StallWatch.h"

#include <algorithm>

namespace vorlane::sound {

namespace {
// No output holds a day of sound; a count that claims more is not let overflow the clock.
constexpr std::chrono::seconds kLongestHeld = std::chrono::hours(24);
}  // namespace

bool StallWatch::Stalled(uint64_t played, uint64_t held, uint32_t rate, Clock::time_point now) {
    if (!deadline_ || played != lastPlayed_) {
        // Moving (or first looked at): what it holds now must play within its own length.
        lastPlayed_ = played;
        const uint64_t perSecond = std::max(rate, 1u);
        const uint64_t seconds = std::min<uint64_t>(held / perSecond, kLongestHeld.count());
        auto length = std::chrono::seconds(seconds) +
                      std::chrono::microseconds(held % perSecond * 1000000 / perSecond);
        deadline_ = now + length + kGrace;
        return false;
    }
    if (now < *deadline_)
        return false;
    deadline_.reset();
    return true;
}

}  // namespace vorlane::sound
