// Memory Manager: real blocks, each tracked from its making to its release.
#include <algorithm>
#include <cstring>

#include "Double.h"

using vldouble::D;
using vldouble::Double;

namespace vldouble {

// At least one byte is allocated even for size 0, so the block has a non-null address of its own
// that FindPtr can match. The recorded size stays the one asked for.
Ptr Double::AllocPtr(Size size) {
    auto block = std::make_unique<PtrBlock>();
    block->name = NewName("p");
    block->size = size;
    block->data = std::make_unique<char[]>(static_cast<size_t>(std::max<Size>(size, 1)));
    Ptr p = block->data.get();
    ptrBlocks.push_back(std::move(block));
    return p;
}

Handle Double::AllocHandle(Size size) {
    auto block = std::make_unique<HandleBlock>();
    block->name = NewName("h");
    block->size = size;
    block->data = std::make_unique<char[]>(static_cast<size_t>(std::max<Size>(size, 1)));
    // The handle is the address of this separately allocated master pointer. It stays the same
    // when ResizeHandle moves the data, and only the pointer stored in it changes.
    block->master = std::make_unique<Ptr>(block->data.get());
    Handle h = block->master.get();
    handleBlocks.push_back(std::move(block));
    return h;
}

// Released blocks are found too. Disposal clears their alive flag but keeps their memory, so no
// later block gets the same address and a second disposal can be told from an unknown pointer.
Double::PtrBlock* Double::FindPtr(const void* p) const {
    for (const auto& b : ptrBlocks) {
        if (b->data.get() == p) {
            return b.get();
        }
    }
    return nullptr;
}

Double::HandleBlock* Double::FindHandle(Handle h) const {
    for (const auto& b : handleBlocks) {
        if (b->master.get() == h) {
            return b.get();
        }
    }
    return nullptr;
}

// Returns false for a dead or unknown handle and for growing a locked one, each with a violation.
// Callers turn that into an error code of their own.
bool Double::ResizeHandle(Handle h, Size size) {
    HandleBlock* b = FindHandle(h);
    if (b == nullptr || !b->alive) {
        Violation("resize of " + Fmt(h) + ", which is no live handle");
        return false;
    }
    // Shrinking changes only the recorded size, so the data stays in place and even a locked
    // handle may shrink.
    if (size <= b->size) {
        b->size = size;
        return true;
    }
    if (b->locked) {
        Violation("growing locked " + b->name + " would move it");
        return false;
    }
    auto data = std::make_unique<char[]>(static_cast<size_t>(size));
    std::memcpy(data.get(), b->data.get(), static_cast<size_t>(b->size));
    // The old data is kept instead of freed, so a pointer taken before the move still points at
    // valid memory, though with outdated contents. The bytes must be copied before this line gives
    // the old buffer away.
    movedData.push_back(std::move(b->data));
    b->data = std::move(data);
    *b->master = b->data.get();
    b->size = size;
    return true;
}

// Releases without logging a call or reporting a violation, for calls that dispose of a handle on
// the caller's behalf. An unknown or already released handle is ignored.
void Double::ReleaseHandle(Handle h) {
    HandleBlock* b = FindHandle(h);
    if (b != nullptr && b->alive) {
        b->alive = false;
    }
}

}  // namespace vldouble

namespace {

// Only reports: the caller goes on with the disposal.
void CheckNotQueued(const void* p, const std::string& what) {
    if (D().ownedBuffers.count(p)) {
        D().Violation(what + " while the channel still holds it");
    }
}

}  // namespace

Ptr NewPtr(Size byteCount) {
    Double& d = D();
    if (auto err = d.Enter("NewPtr", {std::to_string(byteCount)})) {
        // A scripted failure is returned as nil, with its code left for MemError.
        d.memError = *err;
        return nullptr;
    }
    if (byteCount < 0) {
        d.memError = memFullErr;
        d.Result("nil");
        return nullptr;
    }
    Ptr p = d.AllocPtr(byteCount);
    d.memError = noErr;
    d.Result(d.Fmt(p));
    return p;
}

void DisposePtr(Ptr p) {
    Double& d = D();
    d.Enter("DisposePtr", {d.Fmt(p)});
    Double::PtrBlock* b = d.FindPtr(p);
    // Null ends up here as well, since no block has a null address.
    if (b == nullptr) {
        d.Violation("DisposePtr of " + d.Fmt(p) + ", which is no pointer block");
        d.memError = memAdrErr;
        return;
    }
    if (!b->alive) {
        d.Violation(b->name + " disposed twice");
        d.memError = memWZErr;
        return;
    }
    CheckNotQueued(p, "DisposePtr(" + b->name + ")");
    b->alive = false;
    d.memError = noErr;
}

Handle NewHandle(Size byteCount) {
    Double& d = D();
    if (auto err = d.Enter("NewHandle", {std::to_string(byteCount)})) {
        d.memError = *err;
        return nullptr;
    }
    if (byteCount < 0) {
        d.memError = memFullErr;
        d.Result("nil");
        return nullptr;
    }
    Handle h = d.AllocHandle(byteCount);
    d.memError = noErr;
    d.Result(d.Fmt(h));
    return h;
}

void DisposeHandle(Handle h) {
    Double& d = D();
    d.Enter("DisposeHandle", {d.Fmt(h)});
    Double::HandleBlock* b = d.FindHandle(h);
    if (b == nullptr) {
        d.Violation("DisposeHandle of " + d.Fmt(h) + ", which is no handle");
        // Null and a wrong address get different codes, though both are reported as the same kind
        // of violation.
        d.memError = h ? OSErr{memAdrErr} : OSErr{nilHandleErr};
        return;
    }
    if (!b->alive) {
        d.Violation(b->name + " disposed twice");
        d.memError = memWZErr;
        return;
    }
    b->alive = false;
    d.memError = noErr;
}

Size GetHandleSize(Handle h) {
    Double& d = D();
    d.Enter("GetHandleSize", {d.Fmt(h)});
    Double::HandleBlock* b = d.FindHandle(h);
    if (b == nullptr || !b->alive) {
        d.Violation("GetHandleSize of a handle that is not live");
        return 0;
    }
    d.Result(std::to_string(b->size));
    return b->size;
}

namespace {

// The lock is a flag, not a count: after two HLock calls, one HUnlock unlocks the handle. It
// matters to ResizeHandle, which refuses to grow a locked block.
void SetLock(const char* call, Handle h, bool locked) {
    Double& d = D();
    d.Enter(call, {d.Fmt(h)});
    Double::HandleBlock* b = d.FindHandle(h);
    if (b == nullptr || !b->alive) {
        d.Violation(std::string(call) + " of a handle that is not live");
        return;
    }
    b->locked = locked;
}

}  // namespace

void HLock(Handle h) {
    SetLock("HLock", h, true);
}
void HUnlock(Handle h) {
    SetLock("HUnlock", h, false);
}

void MoveHHi(Handle h) {
    Double& d = D();
    d.Enter("MoveHHi", {d.Fmt(h)});
    Double::HandleBlock* b = d.FindHandle(h);
    if (b == nullptr || !b->alive) {
        d.Violation("MoveHHi of a handle that is not live");
        return;
    }
    // Nothing moves here, so pointers into the block stay good. The call only tells through
    // MemError whether a lock would have stood in the way.
    d.memError = b->locked ? OSErr{memLockedErr} : OSErr{noErr};
}

OSErr PtrToHand(const void* srcPtr, Handle* dstHndl, long size) {
    Double& d = D();
    if (auto err =
            d.Enter("PtrToHand", {d.Fmt(srcPtr), Double::Out(dstHndl), std::to_string(size)})) {
        d.memError = *err;
        return *err;
    }
    // The new handle has its own copy of the bytes, so the source may change or go away
    // afterwards. The caller has to dispose of the handle.
    Handle h = d.AllocHandle(static_cast<Size>(size));
    std::memcpy(*h, srcPtr, static_cast<size_t>(size));
    *dstHndl = h;
    d.memError = noErr;
    d.Result(d.Fmt(h));
    return noErr;
}

void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount) {
    Double& d = D();
    d.Enter("BlockMoveData", {d.Fmt(srcPtr), d.Fmt(destPtr), std::to_string(byteCount)});
    // Source and destination may overlap, which memmove allows and memcpy does not.
    std::memmove(destPtr, srcPtr, static_cast<size_t>(byteCount));
}

OSErr MemError(void) {
    Double& d = D();
    d.Enter("MemError", {});
    // Reading the error does not clear it. It stays until another call sets it, so it must be read
    // before the next allocation or disposal.
    d.Result(std::to_string(d.memError));
    return d.memError;
}
