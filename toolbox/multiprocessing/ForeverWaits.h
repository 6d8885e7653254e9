// Once the process is quitting, what a wait "for ever" waits for may never come (a callback
// that was dropped, a thread that is ending): from then on such a wait lasts at most
// kQuittingGrace, counted from the quit or from its own start, whichever is later, and then
// times out.
#pragma once

#include <chrono>

namespace vorlane::mp {

inline constexpr std::chrono::seconds kQuittingGrace{2};

// Bounds every wait for ever, those under way and those still to come, by recording the quit
// (core/QuitState.h). Safe from any thread and from a signal handler; a second call changes
// nothing.
void BoundForeverWaits();

}  // namespace vorlane::mp
