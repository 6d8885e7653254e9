// Memory Manager: non-relocatable blocks (Ptr) and relocatable blocks (Handle).
//
// A Handle is the address of a master pointer that never moves; the block it names may be
// moved by SetHandleSize while the handle is unlocked. VORLANE_HEAP_LIMIT (bytes) bounds what
// the heap hands out at once, so that allocations fail for real with memFullErr.
//
// Every block is tracked: a pointer or handle that is not a live block of this heap is
// reported through MemError (memAdrErr; memWZErr when it was released recently; nilHandleErr
// for a nil handle) and nothing is touched. Zero-sized blocks are valid blocks with a non-nil
// address. Growing a locked handle beyond the room it already has fails with memLockedErr and
// leaves the block as it was; an unlocked one may move. Safe to call from any thread.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

Ptr NewPtr(Size byteCount);
Ptr NewPtrClear(Size byteCount);
void DisposePtr(Ptr p);
Size GetPtrSize(Ptr p);

Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);
void SetHandleSize(Handle h, Size newSize);
void HLock(Handle h);
void HUnlock(Handle h);
void MoveHHi(Handle h);
SInt8 HGetState(Handle h);
void HSetState(Handle h, SInt8 flags);

// A new handle holding a copy of size bytes from srcPtr, stored into *dstHndl.
OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, long size);
// Appends size bytes from ptr1 to the end of hand2.
OSErr PtrAndHand(const void* ptr1, Handle hand2, long size);
// Replaces *theHndl with a new handle holding a copy of its block.
OSErr HandToHand(Handle* theHndl);

void BlockMove(const void* srcPtr, void* destPtr, Size byteCount);
void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount);

// The result of the last Memory Manager call that reports one.
OSErr MemError(void);

VL_EXTERN_C_END
