// The bookkeeping behind the Memory Manager calls: every live block, its size and (for
// handles) its lock state, the heap limit, and the per-thread result of the last call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diagnostics/Guarded.h"
#include "memory/Memory.h"

namespace vorlane::memory {

// Sets the calling thread's MemError result.
void SetMemError(OSErr err);

// The body of a Memory Manager call, run so that no C++ exception leaves it (the program
// calling is C): a call that throws sets MemError and gives failed.
template <class T, class Body>
T GuardedCall(const char* call, T failed, Body&& body) noexcept {
    return diag::Guarded(call, std::forward<Body>(body), [&](OSErr err) {
        SetMemError(err);
        return failed;
    });
}
inline void GuardedCall(const char* call, std::nullptr_t, auto&& body) noexcept {
    diag::Guarded(call, body, [](OSErr err) { SetMemError(err); });
}
// For calls whose result is the error itself.
inline OSErr GuardedErrCall(const char* call, auto&& body) noexcept {
    return diag::Guarded(call, body, [](OSErr err) {
        SetMemError(err);
        return err;
    });
}

// Bytes allowed to be live at once, from VORLANE_HEAP_LIMIT; nothing when unset.
std::optional<uint64_t> HeapLimitFromEnvironment();

class Heap {
  public:
    static Heap& Instance();

    // Every call returns its result code and leaves MemError to the caller.
    OSErr NewPtr(Size byteCount, bool clear, Ptr* out);
    OSErr DisposePtr(Ptr p);
    OSErr PtrSize(Ptr p, Size* out);

    OSErr NewHandle(Size byteCount, bool clear, Handle* out);
    OSErr DisposeHandle(Handle h);
    OSErr HandleSize(Handle h, Size* out);
    OSErr SetHandleSize(Handle h, Size newSize);
    OSErr SetLocked(Handle h, bool locked);
    OSErr MoveHHi(Handle h);
    OSErr GetState(Handle h, SInt8* flags);
    OSErr SetState(Handle h, SInt8 flags);
    // Appends bytes to the handle's block (which may move unless it is locked).
    OSErr Append(Handle h, const void* bytes, Size byteCount);
    // A new handle holding a copy of the block of h.
    OSErr Duplicate(Handle h, Handle* out);

  private:
    using Bytes = std::unique_ptr<char[]>;
    struct Block {
        Bytes bytes;
        Size size = 0;
        int64_t capacity = 0;
        SInt8 flags = 0;  // HGetState bits; only handles use them
    };

    Heap();
    OSErr Reserve(Size byteCount) const;
    static Bytes Allocate(int64_t capacity, bool clear);
    // A block of byteCount bytes within the limit, counted as live; the caller holds mutex_.
    OSErr MakeBlock(Size byteCount, bool clear, Block* out);
    Block* FindHandle(Handle h, OSErr* err);
    Ptr* NewMasterPointer();
    void ReleaseMasterPointer(Ptr* master);
    OSErr Resize(Handle h, Block& block, Size newSize);
    void RememberReleasedPtr(Ptr p);

    std::mutex mutex_;
    std::optional<uint64_t> limit_;
    uint64_t liveBytes_ = 0;

    std::unordered_map<Ptr, Block> ptrs_;
    std::unordered_map<Ptr*, Block> handles_;

    // Master pointers live in chunks that are never freed, so a handle's address stays ours
    // after disposal. Released ones wait in a quarantine queue before reuse, which lets a
    // second DisposeHandle of the same handle be told apart from a wild pointer.
    std::vector<std::unique_ptr<Ptr[]>> masterChunks_;
    std::vector<Ptr*> freshMasters_;
    std::deque<Ptr*> quarantinedMasters_;
    std::unordered_set<Ptr*> releasedMasters_;

    // Recently released non-relocatable blocks, for the same purpose.
    std::deque<Ptr> releasedPtrOrder_;
    std::unordered_set<Ptr> releasedPtrs_;
};

}  // namespace vorlane::memory
