/*
 * Checks the classic Memory Manager calls: fixed blocks (Ptr), relocatable blocks (Handle) and the
 * copying calls between them. A Handle points to a master pointer, which in turn points to the
 * block, so the handle stays the same while the block moves and *h must be read again after a call
 * that may move it. Calls report through MemError, which holds the calling thread's latest result,
 * so it has to be read before the next call replaces it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "memory/Memory.h"

namespace {

TEST(Pointers, SizeContentsAndRelease) {
    Ptr p = NewPtr(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetPtrSize(p), 100);
    std::memset(p, 0xAB, 100);  // the whole block is writable
    DisposePtr(p);
    EXPECT_EQ(MemError(), noErr);

    Ptr cleared = NewPtrClear(64);
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(std::vector<char>(cleared, cleared + 64), std::vector<char>(64, 0));
    DisposePtr(cleared);

    // A size of zero still gives a real block with an address of its own, so null is left to mean
    // failure.
    Ptr empty = NewPtr(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GetPtrSize(empty), 0);
    DisposePtr(empty);
    EXPECT_EQ(MemError(), noErr);
}

// Two kinds of bad pointer are told apart: a block already released gives memWZErr, and an address
// that was not a block gives memAdrErr. The size of either reads as 0, which is also the size of
// an empty block, so MemError is needed to tell them apart.
TEST(Pointers, BadAndDoubleReleaseAreReported) {
    Ptr p = NewPtr(16);
    DisposePtr(p);
    DisposePtr(p);
    EXPECT_EQ(MemError(), memWZErr);
    EXPECT_EQ(GetPtrSize(p), 0);
    EXPECT_EQ(MemError(), memWZErr);

    char local[8];
    DisposePtr(local);
    EXPECT_EQ(MemError(), memAdrErr);
    EXPECT_EQ(GetPtrSize(local), 0);
    EXPECT_EQ(MemError(), memAdrErr);

    EXPECT_EQ(NewPtr(-1), nullptr);
    EXPECT_NE(MemError(), noErr);
}

TEST(Handles, MasterPointerStaysWhileBlockMoves) {
    Handle h = NewHandle(8);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(*h, nullptr);
    std::memcpy(*h, "abcdefgh", 8);
    Handle same = h;

    SetHandleSize(h, 1 << 20);  // far beyond the block's room: it moves
    ASSERT_EQ(MemError(), noErr);
    EXPECT_EQ(h, same);
    EXPECT_EQ(GetHandleSize(h), 1 << 20);
    EXPECT_EQ(std::memcmp(*h, "abcdefgh", 8), 0);
    (*h)[(1 << 20) - 1] = 'z';

    // Shrinking keeps the leading bytes, here the first three of "abcdefgh".
    SetHandleSize(h, 3);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 3);
    EXPECT_EQ(std::memcmp(*h, "abc", 3), 0);
    DisposeHandle(h);
    EXPECT_EQ(MemError(), noErr);
}

TEST(Handles, LockedBlockNeverMoves) {
    Handle h = NewHandle(10);
    HLock(h);
    EXPECT_EQ(MemError(), noErr);
    // Bit 0x80 of the state is the lock.
    EXPECT_EQ(HGetState(h) & 0x80, 0x80);
    Ptr where = *h;

    MoveHHi(h);
    EXPECT_EQ(MemError(), memLockedErr);
    EXPECT_EQ(*h, where);

    // Growing would need a move, so the locked block is refused and keeps its size, address and
    // contents.
    SetHandleSize(h, 100000);
    EXPECT_EQ(MemError(), memLockedErr);
    EXPECT_EQ(GetHandleSize(h), 10);
    EXPECT_EQ(*h, where);

    SetHandleSize(h, 4);  // shrinking needs no move
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(*h, where);

    HUnlock(h);
    EXPECT_EQ(HGetState(h) & 0x80, 0);
    // Once unlocked, the same two requests that failed above must succeed.
    MoveHHi(h);
    EXPECT_EQ(MemError(), noErr);
    SetHandleSize(h, 100000);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 100000);
    DisposeHandle(h);
}

// The saved state carries the lock, so putting back "before" unlocks the block and putting back
// "locked" locks it again. The refused growth from 4 to 65536 bytes shows that the bit takes
// effect and is not merely stored.
TEST(Handles, StateRoundTrip) {
    Handle h = NewHandle(4);
    SInt8 before = HGetState(h);
    HLock(h);
    SInt8 locked = HGetState(h);
    HSetState(h, before);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(HGetState(h), before);
    HSetState(h, locked);
    SetHandleSize(h, 1 << 16);
    EXPECT_EQ(MemError(), memLockedErr);
    DisposeHandle(h);
}

TEST(Handles, EmptyHandleIsARealBlock) {
    Handle h = NewHandle(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemError(), noErr);
    // The master pointer is not null even at size zero, so the block can be locked, unlocked and
    // extended like another.
    EXPECT_NE(*h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 0);
    HLock(h);
    EXPECT_EQ(MemError(), noErr);
    HUnlock(h);
    EXPECT_EQ(MemError(), noErr);
    PtrAndHand("xyz", h, 3);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 3);
    EXPECT_EQ(std::memcmp(*h, "xyz", 3), 0);
    DisposeHandle(h);

    Handle cleared = NewHandleClear(32);
    EXPECT_EQ(std::vector<char>(*cleared, *cleared + 32), std::vector<char>(32, 0));
    DisposeHandle(cleared);
}

TEST(Handles, InvalidHandlesAreReportedAndUntouched) {
    struct Case {
        const char* what;
        Handle h;
        OSErr expected;
    };
    Handle released = NewHandle(4);
    DisposeHandle(released);
    // A local variable whose address has the type of a handle but did not come from the heap. It
    // must still be null at the end, which shows that the calls did not write through it.
    Ptr fakeMaster = nullptr;
    const Case cases[] = {
        {"nil", nullptr, nilHandleErr},
        {"released", released, memWZErr},
        {"foreign", &fakeMaster, memAdrErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisposeHandle(c.h);
        EXPECT_EQ(MemError(), c.expected);
        EXPECT_EQ(GetHandleSize(c.h), 0);
        EXPECT_EQ(MemError(), c.expected);
        SetHandleSize(c.h, 10);
        EXPECT_EQ(MemError(), c.expected);
        HLock(c.h);
        EXPECT_EQ(MemError(), c.expected);
        HUnlock(c.h);
        EXPECT_EQ(MemError(), c.expected);
        MoveHHi(c.h);
        EXPECT_EQ(MemError(), c.expected);
        HGetState(c.h);
        EXPECT_EQ(MemError(), c.expected);
        EXPECT_EQ(PtrAndHand("a", c.h, 1), c.expected);
        Handle copy = c.h;
        // On failure the caller's variable keeps the handle it had and is not cleared.
        EXPECT_EQ(HandToHand(&copy), c.expected);
        EXPECT_EQ(copy, c.h);
    }
    EXPECT_EQ(fakeMaster, nullptr);
}

TEST(Copies, PtrToHandHandToHandPtrAndHand) {
    const char text[] = "sound";
    Handle h = nullptr;
    ASSERT_EQ(PtrToHand(text, &h, 5), noErr);
    EXPECT_EQ(MemError(), noErr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 5);
    EXPECT_EQ(std::memcmp(*h, "sound", 5), 0);

    // A handle variable's own bytes, as an import data reference is made.
    Handle ref = nullptr;
    // The new block holds the bytes of the variable h, that is the handle's value and not the
    // sound, so copying them out gives the same handle back.
    ASSERT_EQ(PtrToHand(&h, &ref, sizeof(Handle)), noErr);
    Handle stored;
    std::memcpy(&stored, *ref, sizeof stored);
    EXPECT_EQ(stored, h);

    // HandToHand replaces the handle it is given with one to a new block, so the variable must
    // start as the handle to copy. Changing the copy's first letter must then leave the original
    // alone.
    Handle copy = h;
    ASSERT_EQ(HandToHand(&copy), noErr);
    EXPECT_NE(copy, h);
    EXPECT_EQ(GetHandleSize(copy), 5);
    (*copy)[0] = 'S';
    EXPECT_EQ((*h)[0], 's');

    // A locked block that would have to move cannot grow, and stays as it was.
    std::vector<char> more(4096, 'x');
    HLock(h);
    EXPECT_EQ(PtrAndHand(more.data(), h, long(more.size())), memLockedErr);
    EXPECT_EQ(GetHandleSize(h), 5);
    HUnlock(h);

    // Appending a handle's own bytes to itself, also when the block moves on the way.
    ASSERT_EQ(PtrAndHand(*h, h, 5), noErr);
    EXPECT_EQ(std::string(*h, 10), "soundsound");
    SetHandleSize(h, 4096);
    std::memset(*h + 10, '-', 4096 - 10);
    // Doubling 4096 bytes to 8192 is likely to move the block, and the source lies inside it. The
    // source must therefore not be read through the old address once that block is released.
    ASSERT_EQ(PtrAndHand(*h, h, 4096), noErr);
    ASSERT_EQ(GetHandleSize(h), 8192);
    EXPECT_EQ(std::memcmp(*h, *h + 4096, 4096), 0);
    EXPECT_EQ(std::string(*h + 4096, 10), "soundsound");

    // A null source with a count above zero is a parameter error.
    EXPECT_EQ(PtrToHand(nullptr, &copy, 4), paramErr);
    DisposeHandle(h);
    DisposeHandle(ref);
    DisposeHandle(copy);
}

TEST(Copies, BlockMoveHandlesOverlap) {
    char bytes[] = "0123456789";
    // Source and target overlap. Copying byte by byte from the front would read bytes already
    // overwritten and give "0101010189"; the right result shifts "012345" by two places.
    BlockMoveData(bytes, bytes + 2, 6);
    EXPECT_STREQ(bytes, "0101234589");
    // The same overlap in the other direction: "012345" goes back to the front, and the old "45"
    // remains behind it.
    BlockMove(bytes + 2, bytes, 6);
    EXPECT_STREQ(bytes, "0123454589");
    BlockMoveData(bytes, bytes + 1, 0);
    EXPECT_EQ(MemError(), noErr);
}

TEST(Threads, ResultIsPerThreadAndBlocksAreSafeAcrossThreads) {
    // Leaves an error in this thread's result on purpose. The other thread's successful calls must
    // neither see it nor clear it.
    char notABlock[4];
    DisposePtr(notABlock);
    ASSERT_EQ(MemError(), memAdrErr);
    // Starts as an error, so noErr afterwards proves that the thread stored its own result.
    OSErr other = memAdrErr;
    std::thread([&] {
        Ptr p = NewPtr(1);
        other = MemError();
        DisposePtr(p);
    }).join();
    EXPECT_EQ(other, noErr);
    EXPECT_EQ(MemError(), memAdrErr);

    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The number t is captured by value because the loop goes on changing it. Each thread
        // counts in its own element of failures, so no lock is needed, and the counts are read
        // after the joins.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 0 to 63 and grow by 200, so empty blocks are resized too: round
                // 64 starts at 0 and must end at 200.
                Handle h = NewHandle(i % 64);
                SetHandleSize(h, i % 64 + 200);
                if (MemError() != noErr || GetHandleSize(h) != i % 64 + 200)
                    ++failures[t];
                DisposeHandle(h);
                if (MemError() != noErr)
                    ++failures[t];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
