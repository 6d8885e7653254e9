// Relocatable blocks: handles, their sizes and their lock state.
#include "memory/Heap.h"

using vorlane::memory::GuardedCall;
using vorlane::memory::Heap;
using vorlane::memory::SetMemError;

extern "C" {

// C entry points for relocatable blocks, all working on the one process-wide Heap. Each runs
// inside GuardedCall, hands the Heap's result code to SetMemError and returns just the value, so a
// size of 0 is ambiguous without that code.
Handle NewHandle(Size byteCount) {
    return GuardedCall("NewHandle", Handle(nullptr), [&]() -> Handle {
        // Needs no initial value: the Heap stores null before its first check.
        Handle h;
        SetMemError(Heap::Instance().NewHandle(byteCount, false, &h));
        return h;
    });
}

Handle NewHandleClear(Size byteCount) {
    return GuardedCall("NewHandleClear", Handle(nullptr), [&]() -> Handle {
        Handle h;
        SetMemError(Heap::Instance().NewHandle(byteCount, true, &h));
        return h;
    });
}

void DisposeHandle(Handle h) {
    GuardedCall("DisposeHandle", nullptr, [&] { SetMemError(Heap::Instance().DisposeHandle(h)); });
}

Size GetHandleSize(Handle h) {
    return GuardedCall("GetHandleSize", Size(0), [&]() -> Size {
        Size size;
        SetMemError(Heap::Instance().HandleSize(h, &size));
        return size;
    });
}

// A block of 20 bytes has room for 32, so even a locked one can grow to 32; 33 would need a move
// and gives memLockedErr.
void SetHandleSize(Handle h, Size newSize) {
    GuardedCall("SetHandleSize", nullptr,
                [&] { SetMemError(Heap::Instance().SetHandleSize(h, newSize)); });
}

// Locking is a flag, not a count: one HUnlock undoes several HLocks.
void HLock(Handle h) {
    GuardedCall("HLock", nullptr, [&] { SetMemError(Heap::Instance().SetLocked(h, true)); });
}

void HUnlock(Handle h) {
    GuardedCall("HUnlock", nullptr, [&] { SetMemError(Heap::Instance().SetLocked(h, false)); });
}

void MoveHHi(Handle h) {
    GuardedCall("MoveHHi", nullptr, [&] { SetMemError(Heap::Instance().MoveHHi(h)); });
}

SInt8 HGetState(Handle h) {
    return GuardedCall("HGetState", SInt8(0), [&]() -> SInt8 {
        SInt8 flags;
        SetMemError(Heap::Instance().GetState(h, &flags));
        return flags;
    });
}

// Only the top three bits are kept, so 0x81 is stored as 0x80.
void HSetState(Handle h, SInt8 flags) {
    GuardedCall("HSetState", nullptr, [&] { SetMemError(Heap::Instance().SetState(h, flags)); });
}

}  // extern "C"
