// The stall watch on a clock of the test's own: when an output that stands still is given up
// on, and what keeps it from being given up on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sound/outputs/StallWatch.h"

namespace {

using namespace std::chrono_literals;
using vorlane::sound::Clock;
using vorlane::sound::StallWatch;

constexpr uint32_t kRate = 48000;

struct Look {
    Clock::duration at;  // since the first look
    uint64_t played;
    uint64_t held;
    bool stalled;
};

struct Case {
    const char* what;
    uint32_t rate;
    std::vector<Look> looks;
};

TEST(StallWatch, GivesUpOnlyPastWhatIsHeldAndTheGrace) {
    const auto grace = StallWatch::kGrace;
    const std::vector<Case> cases = {
        {"standing still with nothing held: the grace alone",
         kRate,
         {{0s, 100, 0, false}, {grace - 1ms, 100, 0, false}, {grace, 100, 0, true}}},
        {"standing still with a second held: that second more",
         kRate,
         {{0s, 0, kRate, false}, {grace + 999ms, 0, kRate, false}, {grace + 1s, 0, kRate, true}}},
        {"moving, however slowly, is never a stall",
         kRate,
         {{0s, 0, kRate, false},
          {grace, 1, kRate, false},
          {2 * grace, 2, kRate, false},
          {3 * grace, 3, kRate, false}}},
        {"after a move the length held then counts, not before",
         kRate,
         {{0s, 0, 10 * kRate, false},
          {1s, 10, 0, false},
          {1s + grace - 1ms, 10, 0, false},
          {1s + grace, 10, 0, true}}},
        {"a rate of 0 does not divide by it", 0, {{0s, 5, 7, false}, {grace + 7s, 5, 7, true}}},
        {"a count of frames beyond any clock is held a day at most",
         kRate,
         {{0s, 0, UINT64_MAX, false},
          {grace + 24h - 1ms, 0, UINT64_MAX, false},
          {grace + 24h + 1s, 0, UINT64_MAX, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StallWatch watch;
        const Clock::time_point start = Clock::now();
        for (const Look& look : c.looks) {
            EXPECT_EQ(watch.Stalled(look.played, look.held, c.rate, start + look.at), look.stalled)
                << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(look.at).count()
                << " ms";
        }
    }
}

TEST(StallWatch, AResetOrAStallStartsTheCountAgain) {
    StallWatch watch;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(watch.Deadline());
    EXPECT_FALSE(watch.Stalled(0, 0, kRate, start));
    EXPECT_EQ(watch.Deadline(), start + StallWatch::kGrace);
    // A pause: the time it lasted is not counted.
    watch.Reset();
    EXPECT_FALSE(watch.Deadline());
    const auto resumed = start + 1h;
    EXPECT_FALSE(watch.Stalled(0, 0, kRate, resumed));
    EXPECT_TRUE(watch.Stalled(0, 0, kRate, resumed + StallWatch::kGrace));
    // Given up on once: the next look starts a new count rather than saying so again.
    EXPECT_FALSE(watch.Deadline());
    EXPECT_FALSE(watch.Stalled(0, 0, kRate, resumed + 2 * StallWatch::kGrace));
}

}  // namespace
