// Functions told of a quit request the moment it is made. The request may come from a signal
// handler, so the table is a fixed array of atomics and every listener must be
// async-signal-safe (store a flag, write to a pipe or eventfd).
#include <array>
#include <atomic>

#include "core/QuitState.h"
#include "events/EventQueue.h"

namespace vorlane::events {
namespace {

constexpr size_t kMostListeners = 8;
std::array<std::atomic<QuitListener>, kMostListeners> gListeners{};
static_assert(std::atomic<QuitListener>::is_always_lock_free);

}  // namespace

bool AddQuitListener(QuitListener listener) {
    for (auto& slot : gListeners) {
        QuitListener empty = nullptr;
        if (slot.compare_exchange_strong(empty, listener)) {
            // A request made before the listener came is told at once.
            if (core::QuitRequested())
                listener();
            return true;
        }
    }
    return false;
}

void NotifyQuitListeners() {
    for (auto& slot : gListeners) {
        if (QuitListener listener = slot.load())
            listener();
    }
}

}  // namespace vorlane::events
