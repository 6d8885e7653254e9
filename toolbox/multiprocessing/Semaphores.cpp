// Counting semaphores with a maximum. IDs are numbers handed out once, never addresses, so a
// deleted semaphore's ID stays invalid and never names a newer semaphore.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "core/LiveTable.h"
#include "core/QuitState.h"
#include "diagnostics/Guarded.h"
#include "multiprocessing/ForeverWaits.h"
#include "multiprocessing/Multiprocessing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each semaphore pairs a count with the lock that guards it, and the calls below reach it through
// a registry that turns an ID into a shared pointer. A call looks the semaphore up, then works
// under its own mutex, so different semaphores do not contend there. Timed waits sleep on the
// semaphore's condition variable, while waits for ever sleep on one process-wide word until a quit
// is noted. A signal or delete therefore changes the state under the mutex first, then wakes both
// kinds of sleeper.
struct Semaphore {
    std::mutex mutex;
    std::condition_variable changed;
    MPSemaphoreCount count = 0;
    MPSemaphoreCount maximum = 0;
    bool deleted = false;
};

class Registry {
  public:
    static Registry& Instance() {
        // Never destroyed: semaphores may be signalled from other threads while the process ends.
        alignas(Registry) static unsigned char storage[sizeof(Registry)];
        // The static pointer makes construction happen once, even when several threads make the
        // first call together.
        static Registry* registry = ::new (storage) Registry();
        return *registry;
    }

    MPSemaphoreID Add(std::shared_ptr<Semaphore> semaphore) {
        // fetch_add returns the value before the increment, so the first ID is 1 and a null ID is
        // not handed out.
        auto id = reinterpret_cast<MPSemaphoreID>(nextId_.fetch_add(1));
        live_.Add(id, std::move(semaphore));
        return id;
    }
    std::shared_ptr<Semaphore> Find(MPSemaphoreID id) { return live_.Find(id); }
    // The caller gets the shared pointer back, so the semaphore outlives its table entry while a
    // waiter still holds it.
    std::shared_ptr<Semaphore> Remove(MPSemaphoreID id) { return live_.Remove(id); }

  private:
    vorlane::LiveTable<Semaphore> live_;
    std::atomic<uintptr_t> nextId_{1};
};

}  // namespace

namespace vorlane::mp {

void BoundForeverWaits() {
    core::NoteQuitRequested();
}

}  // namespace vorlane::mp

extern "C" {

OSStatus MPCreateSemaphore(MPSemaphoreCount maximumValue, MPSemaphoreCount initialValue,
                           MPSemaphoreID* semaphore) {
    return vorlane::diag::Guarded(
        "MPCreateSemaphore",
        [&]() -> OSStatus {
            if (!semaphore)
                return paramErr;
            *semaphore = nullptr;
            // A maximum of 0 is refused, since such a semaphore could never be signalled; an
            // initial value equal to the maximum is accepted.
            if (maximumValue == 0 || initialValue > maximumValue)
                return paramErr;
            auto created = std::make_shared<Semaphore>();
            created->count = initialValue;
            created->maximum = maximumValue;
            *semaphore = Registry::Instance().Add(std::move(created));
            return noErr;
        },
        [](OSErr err) { return OSStatus(err); });
}

OSStatus MPDeleteSemaphore(MPSemaphoreID semaphore) {
    return vorlane::diag::Guarded(
        "MPDeleteSemaphore",
        [&]() -> OSStatus {
            auto removed = Registry::Instance().Remove(semaphore);
            if (!removed)
                return kMPInvalidIDErr;
            {
                // Setting the flag under the mutex keeps it from slipping between a timed waiter's
                // check and its sleep.
                std::lock_guard lock(removed->mutex);
                removed->deleted = true;
            }
            removed->changed.notify_all();
            vorlane::core::gForeverWaits.WakeAll();
            return noErr;
        },
        [](OSErr err) { return OSStatus(err); });
}

OSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, Duration timeout) {
    return vorlane::diag::Guarded(
        "MPWaitOnSemaphore",
        [&]() -> OSStatus {
            auto found = Registry::Instance().Find(semaphore);
            if (!found)
                return kMPInvalidIDErr;
            std::unique_lock lock(found->mutex);
            auto ready = [&] { return found->deleted || found->count > 0; };
            if (timeout == kDurationForever) {
                const Clock::time_point started = Clock::now();
                // Asleep on the process's word for such waits, which a signal (of any
                // semaphore) and a quit (possibly from a signal handler) bump.
                auto& word = vorlane::core::gForeverWaits;
                // The word is read before ready() is tested. A signal landing after the test then
                // changes the word from the value seen, and WaitWhile does not sleep through it.
                for (uint32_t seen = word.Seen(); !ready() && !vorlane::core::QuitRequested();
                     seen = word.Seen()) {
                    // Signal and delete need this mutex to change the state, so it cannot be held
                    // during the sleep.
                    lock.unlock();
                    word.WaitWhile(seen);
                    lock.lock();
                }
                // The lock is held here, so a false ready() means a quit ended the loop.
                if (!ready()) {
                    const Clock::time_point since = *vorlane::core::QuitRequestedAt();
                    // With a grace of 2 s, a quit at 10 s ends a wait begun at 3 s by 12 s, and
                    // one begun at 15 s by 17 s.
                    found->changed.wait_until(
                        lock, std::max(since, started) + vorlane::mp::kQuittingGrace, ready);
                }
            } else if (timeout != kDurationImmediate) {
                // Positive durations count milliseconds, negative ones microseconds.
                auto wait = timeout > 0 ? std::chrono::microseconds(int64_t(timeout) * 1000)
                                        : std::chrono::microseconds(-int64_t(timeout));
                // A timeout of 250 becomes 250,000 microseconds and -500 becomes 500; widening to
                // 64 bits first keeps large values from overflowing.
                found->changed.wait_until(lock, std::chrono::steady_clock::now() + wait, ready);
            }
            // Deletion is tested before the count, so a waiter gets kMPDeletedErr even when counts
            // remain.
            if (found->deleted)
                return kMPDeletedErr;
            if (found->count == 0)
                return kMPTimeoutErr;
            --found->count;
            return noErr;
        },
        [](OSErr err) { return OSStatus(err); });
}

OSStatus MPSignalSemaphore(MPSemaphoreID semaphore) {
    return vorlane::diag::Guarded(
        "MPSignalSemaphore",
        [&]() -> OSStatus {
            auto found = Registry::Instance().Find(semaphore);
            if (!found)
                return kMPInvalidIDErr;
            {
                std::lock_guard lock(found->mutex);
                // A delete can come between Find and the lock; the result is the same as for an ID
                // already removed.
                if (found->deleted)
                    return kMPInvalidIDErr;
                if (found->count >= found->maximum)
                    return kMPInsufficientResourcesErr;
                ++found->count;
            }
            // One count can satisfy one waiter, so one timed sleeper is woken.
            found->changed.notify_one();
            vorlane::core::gForeverWaits.WakeAll();
            return noErr;
        },
        [](OSErr err) { return OSStatus(err); });
}

}  // extern "C"
