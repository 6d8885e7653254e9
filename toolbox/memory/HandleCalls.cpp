// Relocatable blocks: handles, their sizes and their lock state.
#include "memory/Heap.h"

using vorlane::memory::Heap;
using vorlane::memory::SetMemError;

extern "C" {

Handle NewHandle(Size byteCount) {
    Handle h;
    // The handle is returned whatever the error, so the heap has to set it on failure too.
    SetMemError(Heap::Instance().NewHandle(byteCount, false, &h));
    return h;
}

Handle NewHandleClear(Size byteCount) {
    Handle h;
    // Differs from NewHandle only in this flag.
    SetMemError(Heap::Instance().NewHandle(byteCount, true, &h));
    return h;
}

void DisposeHandle(Handle h) {
    SetMemError(Heap::Instance().DisposeHandle(h));
}

Size GetHandleSize(Handle h) {
    Size size;
    // The size, like the handle above, must be set by the heap even for a bad handle.
    SetMemError(Heap::Instance().HandleSize(h, &size));
    return size;
}

void SetHandleSize(Handle h, Size newSize) {
    SetMemError(Heap::Instance().SetHandleSize(h, newSize));
}

void HLock(Handle h) {
    SetMemError(Heap::Instance().SetLocked(h, true));
}

void HUnlock(Handle h) {
    SetMemError(Heap::Instance().SetLocked(h, false));
}

void MoveHHi(Handle h) {
    SetMemError(Heap::Instance().MoveHHi(h));
}

// Saved before HLock and given back to HSetState, this keeps a block locked that was locked
// already; HUnlock would unlock it.
SInt8 HGetState(Handle h) {
    SInt8 flags;
    SetMemError(Heap::Instance().GetState(h, &flags));
    return flags;
}

void HSetState(Handle h, SInt8 flags) {
    SetMemError(Heap::Instance().SetState(h, flags));
}

}  // extern "C"
