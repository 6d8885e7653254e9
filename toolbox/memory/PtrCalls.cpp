// Non-relocatable blocks.
#include "memory/Heap.h"

using vorlane::memory::Heap;
using vorlane::memory::SetMemError;

extern "C" {

Ptr NewPtr(Size byteCount) {
    Ptr p;
    // The heap sets p to nil before any check, so a failure returns nil.
    SetMemError(Heap::Instance().NewPtr(byteCount, false, &p));
    return p;
}

Ptr NewPtrClear(Size byteCount) {
    Ptr p;
    SetMemError(Heap::Instance().NewPtr(byteCount, true, &p));
    return p;
}

void DisposePtr(Ptr p) {
    SetMemError(Heap::Instance().DisposePtr(p));
}

Size GetPtrSize(Ptr p) {
    Size size;
    // A failure yields 0, as does a zero-sized block; only MemError tells them apart.
    SetMemError(Heap::Instance().PtrSize(p, &size));
    return size;
}

}  // extern "C"
