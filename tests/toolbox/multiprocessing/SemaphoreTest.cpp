/*
 * Checks the counting semaphores of the Multiprocessing calls: the limits of the count, time-outs,
 * wakes from other threads, deletion, and waits without a limit once the process quits. Where a
 * test needs a blocked waiter, the waiter passes out its kernel thread ID through a promise and
 * the test polls /proc until that thread sleeps. The signal, delete or quit then meets a wait
 * already under way. The quit checks report through a child's exit code, zero meaning that every
 * step held.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "multiprocessing/ForeverWaits.h"
#include "multiprocessing/Multiprocessing.h"

namespace {

using namespace std::chrono_literals;

// The kernel's own thread ID, since that is what names a thread's directory under /proc/self/task;
// a std::thread::id would not do.
pid_t ThreadId() {
    return pid_t(syscall(SYS_gettid));
}

// True once the thread sleeps in the kernel (state S), waited for at most ten seconds.
bool BecomesAsleep(pid_t tid) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The command name stands in parentheses and may itself hold spaces or a ')', so the last
        // ')' is the one to count from. In "12 (a b) S 1" it is at index 7 and the state letter at
        // 9.
        size_t paren = text.rfind(')');
        if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S')
            return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(Semaphore, CountsBetweenInitialAndMaximum) {
    MPSemaphoreID s = nullptr;
    // Maximum 3, initial count 2: two immediate waits succeed and the third finds zero.
    ASSERT_EQ(MPCreateSemaphore(3, 2, &s), noErr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), noErr);
    EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), noErr);
    EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), kMPTimeoutErr);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MPSignalSemaphore(s), noErr);
    EXPECT_EQ(MPSignalSemaphore(s), kMPInsufficientResourcesErr);  // at the maximum
    // Exactly three waits succeed, so the refused fourth signal left the count at 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), noErr);
    EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), kMPTimeoutErr);
    EXPECT_EQ(MPDeleteSemaphore(s), noErr);

    MPSemaphoreID bad = nullptr;
    // Refused in turn: an initial count above the maximum, a maximum of zero, and no place to
    // store the ID.
    EXPECT_EQ(MPCreateSemaphore(1, 2, &bad), paramErr);
    EXPECT_EQ(MPCreateSemaphore(0, 0, &bad), paramErr);
    EXPECT_EQ(MPCreateSemaphore(1, 0, nullptr), paramErr);
}

TEST(Semaphore, TimeOutsInMillisecondsAndMicroseconds) {
    MPSemaphoreID s = nullptr;
    ASSERT_EQ(MPCreateSemaphore(1, 0, &s), noErr);
    EXPECT_EQ(MPWaitOnSemaphore(s, 5 * kDurationMillisecond), kMPTimeoutErr);
    EXPECT_EQ(MPWaitOnSemaphore(s, 500 * kDurationMicrosecond), kMPTimeoutErr);
    ASSERT_EQ(MPSignalSemaphore(s), noErr);
    EXPECT_EQ(MPWaitOnSemaphore(s, 5 * kDurationMillisecond), noErr);
    MPDeleteSemaphore(s);
}

TEST(Semaphore, SignalFromAnotherThreadWakesAWaiter) {
    MPSemaphoreID s = nullptr;
    ASSERT_EQ(MPCreateSemaphore(1, 0, &s), noErr);
    std::promise<pid_t> tid;
    auto waiter = std::async(std::launch::async, [&] {
        tid.set_value(ThreadId());
        return MPWaitOnSemaphore(s, kDurationForever);
    });
    ASSERT_TRUE(BecomesAsleep(tid.get_future().get()));
    std::thread([&] { EXPECT_EQ(MPSignalSemaphore(s), noErr); }).join();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), noErr);
    EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), kMPTimeoutErr);  // the count was taken
    MPDeleteSemaphore(s);
}

TEST(Semaphore, ManySignalsFromManyThreadsAreAllCounted) {
    MPSemaphoreID s = nullptr;
    // The maximum is far above the 4000 signals sent, so none is refused however the threads
    // interleave.
    ASSERT_EQ(MPCreateSemaphore(1000000, 0, &s), noErr);
    std::vector<std::thread> signallers;
    for (int t = 0; t < 4; ++t) {
        signallers.emplace_back([s] {
            for (int i = 0; i < 1000; ++i)
                MPSignalSemaphore(s);
        });
    }
    int taken = 0;
    // A lost signal makes one wait time out after ten seconds and leaves taken short of 4000,
    // instead of hanging the test.
    while (taken < 4000 && MPWaitOnSemaphore(s, 10000 * kDurationMillisecond) == noErr)
        ++taken;
    for (auto& t : signallers)
        t.join();
    EXPECT_EQ(taken, 4000);
    EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), kMPTimeoutErr);
    MPDeleteSemaphore(s);
}

TEST(Semaphore, DeleteWakesEveryWaiterAndInvalidatesTheId) {
    MPSemaphoreID s = nullptr;
    ASSERT_EQ(MPCreateSemaphore(1, 0, &s), noErr);
    std::vector<std::promise<pid_t>> tids(3);
    std::vector<std::future<OSStatus>> waiters;
    for (auto& tid : tids) {
        waiters.push_back(std::async(std::launch::async, [&tid, s] {
            tid.set_value(ThreadId());
            return MPWaitOnSemaphore(s, kDurationForever);
        }));
    }
    // All three must be blocked before the delete: a wait begun after it returns kMPInvalidIDErr,
    // not kMPDeletedErr.
    for (auto& tid : tids)
        ASSERT_TRUE(BecomesAsleep(tid.get_future().get()));
    ASSERT_EQ(MPDeleteSemaphore(s), noErr);
    for (auto& w : waiters) {
        ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(w.get(), kMPDeletedErr);
    }
    EXPECT_EQ(MPSignalSemaphore(s), kMPInvalidIDErr);
    EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), kMPInvalidIDErr);
    EXPECT_EQ(MPDeleteSemaphore(s), kMPInvalidIDErr);

    // A new semaphore never takes over the old ID.
    MPSemaphoreID next = nullptr;
    ASSERT_EQ(MPCreateSemaphore(1, 1, &next), noErr);
    EXPECT_NE(next, s);
    // The new semaphore has a count of 1, so if the old ID reached it this wait would return
    // noErr.
    EXPECT_EQ(MPWaitOnSemaphore(s, kDurationImmediate), kMPInvalidIDErr);
    MPDeleteSemaphore(next);
    EXPECT_EQ(MPWaitOnSemaphore(nullptr, kDurationImmediate), kMPInvalidIDErr);
}

// Runs in signal context, so BoundForeverWaits must keep to what a signal handler may do.
void QuitFromSignal(int) {
    vorlane::mp::BoundForeverWaits();
}

// Once the process quits, a wait for ever that nothing will end times out: the one under way
// and one begun later. A count that is there is still taken at once. 0 when all hold. The quit
// comes from a thread, or from a signal handler, where nothing can be notified but a raw wake.
int ForeverWaitsAfterAQuit(bool fromSignal) {
    MPSemaphoreID never = nullptr;
    MPSemaphoreID counted = nullptr;
    // Each failing step returns a code of its own, 10 to 15, so the child's exit status tells
    // which one failed.
    if (MPCreateSemaphore(1, 0, &never) != noErr || MPCreateSemaphore(1, 0, &counted) != noErr)
        return 10;
    // Detached waiters, so that one that never ends fails the check instead of hanging it.
    auto waitForEver = [never](std::promise<pid_t>* tid) {
        // The detached thread can outlive this call, so it shares ownership of the promise. A
        // future taken from a promise also does not block when destroyed, as one from std::async
        // would.
        auto result = std::make_shared<std::promise<OSStatus>>();
        auto waited = result->get_future();
        std::thread([never, result, tid] {
            if (tid)
                tid->set_value(ThreadId());
            result->set_value(MPWaitOnSemaphore(never, kDurationForever));
        }).detach();
        return waited;
    };
    std::promise<pid_t> tid;
    auto underWay = waitForEver(&tid);
    if (!BecomesAsleep(tid.get_future().get()))
        return 11;
    if (fromSignal) {
        std::signal(SIGUSR1, QuitFromSignal);
        // raise returns only after the handler has run on this thread, so on both branches the
        // bound is set before the checks below.
        std::raise(SIGUSR1);
    } else {
        vorlane::mp::BoundForeverWaits();
    }
    if (underWay.wait_for(30s) != std::future_status::ready)
        return 12;
    if (underWay.get() != kMPTimeoutErr)
        return 13;
    auto later = waitForEver(nullptr);
    if (later.wait_for(30s) != std::future_status::ready || later.get() != kMPTimeoutErr)
        return 14;
    MPSignalSemaphore(counted);
    if (MPWaitOnSemaphore(counted, kDurationForever) != noErr)
        return 15;
    return 0;
}

// Run in a child process, since the bound stays for the rest of the process.
TEST(Semaphore, WaitsForEverEndAfterAQuitRequest) {
    // This style runs the test binary afresh for the child instead of only forking, so the child
    // inherits none of the parent's threads or state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit skips static destructors and exit handlers, which could otherwise run while a detached
    // waiter is still blocked.
    EXPECT_EXIT(std::_Exit(ForeverWaitsAfterAQuit(false)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(ForeverWaitsAfterAQuit(true)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
