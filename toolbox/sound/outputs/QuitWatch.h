// A quit request reaches the sound at once, whatever the main thread is doing: it may be
// blocked waiting for a buffer to complete, with nobody servicing its event loop. The request
// is the process's one quit state (core/QuitState.h) and wakes a watcher thread (both safe in
// a signal handler), which wakes every channel and output so they drop what is queued. A cut
// (the desktop's Next and Stop) and a pause or resume (nowplaying::SetPaused) wake them the
// same way.
#pragma once

#include <functional>

#include "sound/outputs/Output.h"

namespace vorlane::sound {

// True once a quit has been requested: nothing more is played.
bool QuitRequested();

// The cuts requested so far. A cut silences every channel open at the time as a quit does:
// what it holds stops now and what is queued on it completes unplayed. Channels opened after it
// play as usual.
uint64_t CutCount();
void RequestCut();

// Calls wake on the watcher's thread when a quit or a cut is requested (at once if a quit
// already was) and when the sound is paused or resumed, until the returned id is removed.
// RemoveQuitWake returns only when no call of that wake is running, so the woken object may be
// destroyed afterwards.
int AddQuitWake(std::function<void()> wake);
void RemoveQuitWake(int id);

// Waits until `until`, a quit request or a cut, whichever comes first.
void SleepUntilOrQuit(Clock::time_point until);

}  // namespace vorlane::sound
