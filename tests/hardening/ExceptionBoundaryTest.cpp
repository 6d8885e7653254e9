// Allocation that fails inside a call of the Apple Event Manager, the Sound Manager, the
// Memory Manager or the semaphores: the call gives memFullErr, no C++ exception reaches the C
// program calling it, and the same call succeeds once memory is there again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "FailingAllocator.h"
#include "apple_events/AppleEvents.h"
#include "memory/Memory.h"
#include "multiprocessing/Multiprocessing.h"
#include "sound/Sound.h"

namespace {
// While set, the next allocation of the C++ allocator fails (and only that one, so that the
// line saying so can be written).
std::atomic<bool> failing = false;

bool NextFails(std::size_t) {
    return failing.exchange(false);
}
}  // namespace

namespace {

struct Case {
    const char* call;
    OSStatus (*run)();  // the call's result
    void (*undo)();     // releases what a call that succeeded made
};

AEDesc gDesc{typeNull, nullptr};
MPSemaphoreID gSemaphore = nullptr;
SndChannelPtr gChannel = nullptr;
Handle gHandle = nullptr;

const Case kCases[] = {
    {"AECreateDesc", [] { return OSStatus(AECreateDesc(typeChar, "some text", 9, &gDesc)); },
     [] { AEDisposeDesc(&gDesc); }},
    {"AECreateList", [] { return OSStatus(AECreateList(nullptr, 0, false, &gDesc)); },
     [] { AEDisposeDesc(&gDesc); }},
    {"MPCreateSemaphore", [] { return MPCreateSemaphore(1, 0, &gSemaphore); },
     [] { MPDeleteSemaphore(gSemaphore); }},
    {"SndNewChannel",
     [] {
         gChannel = nullptr;
         return OSStatus(SndNewChannel(&gChannel, sampledSynth, 0, nullptr));
     },
     [] { SndDisposeChannel(gChannel, true); }},
    {"PtrToHand", [] { return OSStatus(PtrToHand("bytes", &gHandle, 5)); },
     [] { DisposeHandle(gHandle); }},
};

TEST(ExceptionBoundary, AnAllocationThatFailsInsideACallIsMemFullErr) {
    setenv("VORLANE_SOUND_OUTPUT", "null", 1);
    testsupport::gAllocationFails = NextFails;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.call);
        testing::internal::CaptureStderr();
        failing = true;
        OSStatus result = noErr;
        try {
            result = c.run();
        } catch (...) {
            failing = false;
            ADD_FAILURE() << "an exception left the call";
        }
        failing = false;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, memFullErr);
        // Said by the call, or by the Memory Manager's call it made (the heap's own blocks fail
        // quietly, as MemError).
        if (!said.empty()) {
            EXPECT_NE(said.find(": not enough memory\n"), std::string::npos) << said;
        }
        ASSERT_EQ(c.run(), noErr) << "with memory there again";
        c.undo();
    }
}

}  // namespace
