// A word that threads sleep on until it changes, bumped and woken from any thread or from a
// signal handler: the futex system call takes no lock, so a wait needs no polling to notice a
// request made where a condition variable cannot be notified.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace vorlane::core {

class WakeWord {
  public:
    // What a waiter reads before it looks at what it waits for.
    uint32_t Seen() const { return word_.load(); }
    // Sleeps until the word is no longer `seen` (returns at once if it already is); may return
    // early, so the caller looks again.
    void WaitWhile(uint32_t seen) {
        const int saved = errno;
        syscall(SYS_futex, Address(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        errno = saved;
    }
    // Async-signal-safe.
    void WakeAll() {
        word_.fetch_add(1);
        const int saved = errno;
        syscall(SYS_futex, Address(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
        errno = saved;
    }

  private:
    uint32_t* Address() { return reinterpret_cast<uint32_t*>(&word_); }
    static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                  sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    std::atomic<uint32_t> word_{0};
};

}  // namespace vorlane::core
