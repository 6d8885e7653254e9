// The process's one quit state: whether, and since when, a quit was asked for (a signal, the
// session, the media-player interface, the menu bar). The event queue reports the button down
// from then on, the sound channels and outputs play nothing more, and waits "for ever" become
// bounded. Set from any thread or a signal handler, read lock-free.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "core/WakeWord.h"

namespace vorlane::core {

using QuitClock = std::chrono::steady_clock;

namespace detail {
// When the quit was asked for, in the clock's ticks; 0 while it was not.
inline std::atomic<QuitClock::rep> gQuitSince{0};
static_assert(std::atomic<QuitClock::rep>::is_always_lock_free);
}  // namespace detail

// Bumped at the quit request and whenever something a wait "for ever" waits for happens, so
// that such a wait sleeps until then instead of looking at the quit state now and then.
inline WakeWord gForeverWaits;

// Records the request; the first one's time stands. Async-signal-safe.
inline void NoteQuitRequested() {
    QuitClock::rep unset = 0;
    const QuitClock::rep now =
        std::max<QuitClock::rep>(QuitClock::now().time_since_epoch().count(), 1);
    if (detail::gQuitSince.compare_exchange_strong(unset, now))
        gForeverWaits.WakeAll();
}

inline bool QuitRequested() {
    return detail::gQuitSince.load() != 0;
}

// When the quit was asked for, nothing while it was not.
inline std::optional<QuitClock::time_point> QuitRequestedAt() {
    const QuitClock::rep since = detail::gQuitSince.load();
    if (since == 0)
        return std::nullopt;
    return QuitClock::time_point(QuitClock::duration(since));
}

}  // namespace vorlane::core
