// Copies between pointers and handles.
#include "memory/Heap.h"

#include <cstring>

using vorlane::memory::GuardedErrCall;
using vorlane::memory::Heap;
using vorlane::memory::SetMemError;

namespace {
// Copies bytes into new or existing handles and between plain pointers. Report records each result
// code and also returns it, so the two agree; BlockMove has no result and only records.
OSErr Report(OSErr err) {
    SetMemError(err);
    return err;
}
}  // namespace

extern "C" {

OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, long size) {
    return GuardedErrCall("PtrToHand", [&]() -> OSErr {
        // The range is checked before the cast to Size could cut the value short. A null source is
        // accepted for zero bytes.
        if (!dstHndl || size < 0 || size > INT32_MAX || (size > 0 && !srcPtr))
            return Report(paramErr);
        Handle h;
        OSErr err = Heap::Instance().NewHandle(Size(size), false, &h);
        // If the allocation failed, h is null, and the caller's handle becomes null too.
        if (err == noErr && size > 0)
            std::memcpy(*h, srcPtr, size_t(size));
        *dstHndl = h;
        return Report(err);
    });
}

OSErr PtrAndHand(const void* ptr1, Handle hand2, long size) {
    return GuardedErrCall("PtrAndHand", [&]() -> OSErr {
        if (size < 0 || size > INT32_MAX)
            return Report(paramErr);
        // ptr1 may point into hand2's own block: Append keeps its offset in case the block moves.
        return Report(Heap::Instance().Append(hand2, ptr1, Size(size)));
    });
}

OSErr HandToHand(Handle* theHndl) {
    return GuardedErrCall("HandToHand", [&]() -> OSErr {
        if (!theHndl)
            return Report(paramErr);
        Handle copy;
        OSErr err = Heap::Instance().Duplicate(*theHndl, &copy);
        // On failure the caller keeps the original handle.
        if (err == noErr)
            *theHndl = copy;
        return Report(err);
    });
}

// Both copy as memmove does: overlapping ranges are handled.
void BlockMove(const void* srcPtr, void* destPtr, Size byteCount) {
    // Tested before the pointers, so an empty move succeeds even with null ones.
    if (byteCount <= 0) {
        SetMemError(noErr);
        return;
    }
    if (!srcPtr || !destPtr) {
        SetMemError(paramErr);
        return;
    }
    std::memmove(destPtr, srcPtr, size_t(byteCount));
    SetMemError(noErr);
}

void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount) {
    BlockMove(srcPtr, destPtr, byteCount);
}

}  // extern "C"
