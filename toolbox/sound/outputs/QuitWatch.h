// A quit request reaches the sound at once, whatever the main thread is doing: it may be
// blocked waiting for a buffer to complete, with nobody servicing its event loop. The request
// is the process's one quit state (core/QuitState.h) and wakes a watcher thread (both safe in
// a signal handler), which wakes every channel and output so they drop what is queued.
#pragma once

#include <functional>

#include "sound/outputs/Output.h"

namespace vorlane::sound {

// True once a quit has been requested: nothing more is played.
bool quitRequested();

// Calls wake on the watcher's thread when a quit is requested (at once if one already was),
// until the returned id is removed. removeQuitWake returns only when no call of that wake is
// running, so the woken object may be destroyed afterwards.
int addQuitWake(std::function<void()> wake);
void removeQuitWake(int id);

// Waits until `until` or a quit request, whichever comes first.
void sleepUntilOrQuit(Clock::time_point until);

}  // namespace vorlane::sound
