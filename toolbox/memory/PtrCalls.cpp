// Non-relocatable blocks.
#include "memory/Heap.h"

using vorlane::memory::GuardedCall;
using vorlane::memory::Heap;
using vorlane::memory::SetMemError;

extern "C" {

// MemError is set on success as well, so an earlier call's error does not linger.
Ptr NewPtr(Size byteCount) {
    return GuardedCall("NewPtr", Ptr(nullptr), [&]() -> Ptr {
        Ptr p;
        SetMemError(Heap::Instance().NewPtr(byteCount, false, &p));
        return p;
    });
}

Ptr NewPtrClear(Size byteCount) {
    return GuardedCall("NewPtrClear", Ptr(nullptr), [&]() -> Ptr {
        Ptr p;
        SetMemError(Heap::Instance().NewPtr(byteCount, true, &p));
        return p;
    });
}

void DisposePtr(Ptr p) {
    // The nullptr here is no failure value; it picks the GuardedCall overload that returns
    // nothing.
    GuardedCall("DisposePtr", nullptr, [&] { SetMemError(Heap::Instance().DisposePtr(p)); });
}

Size GetPtrSize(Ptr p) {
    // Zero is also the size of a valid empty block, so only MemError tells a failure.
    return GuardedCall("GetPtrSize", Size(0), [&]() -> Size {
        Size size;
        SetMemError(Heap::Instance().PtrSize(p, &size));
        return size;
    });
}

}  // extern "C"
