#include <time.h>

#include "events/Events.h"

// Ticks (1/60 s) of the monotonic clock; wraps after about two years, as the 32-bit count
// always has.
UInt32 TickCount(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const UInt64 ticks =
        static_cast<UInt64>(now.tv_sec) * 60 + static_cast<UInt64>(now.tv_nsec) / (1000000000 / 60);
    return static_cast<UInt32>(ticks);
}
