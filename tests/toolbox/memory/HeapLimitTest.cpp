/*
 * Checks that the heap refuses to grow past a limit taken from the environment, leaves existing
 * blocks as they were, and has room again after a release.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "memory/Memory.h"

namespace {

constexpr Size kLimit = 64 * 1024;

// Set before the heap's first use, which reads the limit once.
const bool kLimitSet = setenv("VORLANE_HEAP_LIMIT", "64K", 1) == 0;

TEST(HeapLimit, AllocationBeyondTheLimitFailsUntilRoomIsMade) {
    ASSERT_TRUE(kLimitSet);
    // Leaves 1000 of the 65536 bytes: a block of 2000 is refused, the later one of 900 fits, and
    // after that even 200 more are too many.
    Ptr big = NewPtr(kLimit - 1000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(MemError(), noErr);

    EXPECT_EQ(NewPtr(2000), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(NewHandle(2000), nullptr);
    EXPECT_EQ(MemError(), memFullErr);

    Handle h = NewHandle(900);
    ASSERT_NE(h, nullptr);
    SetHandleSize(h, 2000);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 900);
    Handle copy = h;
    EXPECT_EQ(HandToHand(&copy), memFullErr);
    EXPECT_EQ(copy, h);
    Handle fromPtr = nullptr;
    EXPECT_EQ(PtrToHand(big, &fromPtr, 200), memFullErr);
    EXPECT_EQ(fromPtr, nullptr);
    EXPECT_EQ(PtrAndHand(big, h, 200), memFullErr);
    EXPECT_EQ(GetHandleSize(h), 900);

    DisposePtr(big);
    Ptr again = NewPtr(kLimit - 1000);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(MemError(), noErr);
    DisposePtr(again);
    // The block may take up the whole limit, so its old 900 bytes must not be counted on top of
    // the new size.
    SetHandleSize(h, kLimit);
    EXPECT_EQ(MemError(), noErr);
    DisposeHandle(h);
}

}  // namespace
