#include "memory/Heap.h"

#include <cstring>
#include <new>

namespace vorlane::memory {
namespace {

constexpr size_t kMastersPerChunk = 512;
// How many released master pointers (and non-relocatable blocks) are remembered, so that a
// second release of the same block is reported as memWZErr rather than memAdrErr.
constexpr size_t kQuarantine = 4096;
// Blocks are allocated in steps of this size; a locked handle may grow within its step.
constexpr Size kGranule = 16;

int64_t RoundedCapacity(Size size) {
    int64_t rounded = (int64_t(size) + kGranule - 1) / kGranule * kGranule;
    return rounded < kGranule ? kGranule : rounded;
}

bool Locked(SInt8 flags) {
    return (flags & 0x80) != 0;
}

}  // namespace

Heap& Heap::Instance() {
    // Never destroyed: other managers may release blocks from their own destructors at exit.
    alignas(Heap) static unsigned char storage[sizeof(Heap)];
    static Heap* heap = ::new (storage) Heap();
    return *heap;
}

Heap::Heap() : limit_(HeapLimitFromEnvironment()) {}

Heap::Bytes Heap::Allocate(int64_t capacity, bool clear) {
    // The ordinary allocator's failures are turned into memFullErr rather than an exception.
    try {
        return clear ? std::make_unique<char[]>(size_t(capacity))
                     : std::make_unique_for_overwrite<char[]>(size_t(capacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

OSErr Heap::Reserve(Size byteCount) const {
    if (limit_ && liveBytes_ + uint64_t(byteCount) > *limit_)
        return memFullErr;
    return noErr;
}

OSErr Heap::MakeBlock(Size byteCount, bool clear, Block* out) {
    if (OSErr err = Reserve(byteCount))
        return err;
    out->capacity = RoundedCapacity(byteCount);
    out->bytes = Allocate(out->capacity, clear);
    if (!out->bytes)
        return memFullErr;
    out->size = byteCount;
    liveBytes_ += uint64_t(byteCount);
    return noErr;
}

void Heap::RememberReleasedPtr(Ptr p) {
    if (releasedPtrs_.insert(p).second)
        releasedPtrOrder_.push_back(p);
    while (releasedPtrOrder_.size() > kQuarantine) {
        releasedPtrs_.erase(releasedPtrOrder_.front());
        releasedPtrOrder_.pop_front();
    }
}

OSErr Heap::NewPtr(Size byteCount, bool clear, Ptr* out) {
    *out = nullptr;
    if (byteCount < 0)
        return paramErr;
    std::lock_guard lock(mutex_);
    Block block;
    if (OSErr err = MakeBlock(byteCount, clear, &block))
        return err;
    Ptr p = block.bytes.get();
    // The allocator may hand back an address that was released before; it is live again.
    releasedPtrs_.erase(p);
    ptrs_.emplace(p, std::move(block));
    *out = p;
    return noErr;
}

OSErr Heap::DisposePtr(Ptr p) {
    if (!p)
        return noErr;  // releasing nothing is allowed, as for free(NULL)
    std::lock_guard lock(mutex_);
    auto it = ptrs_.find(p);
    if (it == ptrs_.end())
        return releasedPtrs_.count(p) ? memWZErr : memAdrErr;
    liveBytes_ -= uint64_t(it->second.size);
    ptrs_.erase(it);
    RememberReleasedPtr(p);
    return noErr;
}

OSErr Heap::PtrSize(Ptr p, Size* out) {
    *out = 0;
    if (!p)
        return memAdrErr;
    std::lock_guard lock(mutex_);
    auto it = ptrs_.find(p);
    if (it == ptrs_.end())
        return releasedPtrs_.count(p) ? memWZErr : memAdrErr;
    *out = it->second.size;
    return noErr;
}

Ptr* Heap::NewMasterPointer() {
    if (freshMasters_.empty() && quarantinedMasters_.size() > kQuarantine) {
        Ptr* reused = quarantinedMasters_.front();
        quarantinedMasters_.pop_front();
        releasedMasters_.erase(reused);
        return reused;
    }
    if (freshMasters_.empty()) {
        masterChunks_.push_back(std::make_unique<Ptr[]>(kMastersPerChunk));
        Ptr* chunk = masterChunks_.back().get();
        for (size_t i = kMastersPerChunk; i-- > 0;)
            freshMasters_.push_back(chunk + i);
    }
    Ptr* master = freshMasters_.back();
    freshMasters_.pop_back();
    return master;
}

void Heap::ReleaseMasterPointer(Ptr* master) {
    *master = nullptr;  // a stale handle then names no block at all
    quarantinedMasters_.push_back(master);
    releasedMasters_.insert(master);
}

Heap::Block* Heap::FindHandle(Handle h, OSErr* err) {
    if (!h) {
        *err = nilHandleErr;
        return nullptr;
    }
    auto it = handles_.find(h);
    if (it == handles_.end()) {
        *err = releasedMasters_.count(h) ? memWZErr : memAdrErr;
        return nullptr;
    }
    *err = noErr;
    return &it->second;
}

OSErr Heap::NewHandle(Size byteCount, bool clear, Handle* out) {
    *out = nullptr;
    if (byteCount < 0)
        return paramErr;
    std::lock_guard lock(mutex_);
    Block block;
    if (OSErr err = MakeBlock(byteCount, clear, &block))
        return err;
    Ptr* master = NewMasterPointer();
    *master = block.bytes.get();
    handles_.emplace(master, std::move(block));
    *out = master;
    return noErr;
}

OSErr Heap::DisposeHandle(Handle h) {
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* block = FindHandle(h, &err);
    if (!block)
        return err;
    liveBytes_ -= uint64_t(block->size);
    handles_.erase(h);
    ReleaseMasterPointer(h);
    return noErr;
}

OSErr Heap::HandleSize(Handle h, Size* out) {
    *out = 0;
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* block = FindHandle(h, &err);
    if (block)
        *out = block->size;
    return err;
}

OSErr Heap::Resize(Handle h, Block& block, Size newSize) {
    if (newSize < 0)
        return paramErr;
    if (newSize > block.size) {
        if (OSErr err = Reserve(newSize - block.size))
            return err;
    }
    if (newSize <= block.capacity) {
        // Fits where it is: no move, locked or not.
        liveBytes_ = liveBytes_ - uint64_t(block.size) + uint64_t(newSize);
        block.size = newSize;
        return noErr;
    }
    // Growing past the block's room means moving it, which a locked block must not do.
    if (Locked(block.flags))
        return memLockedErr;
    int64_t capacity = RoundedCapacity(newSize);
    Bytes moved = Allocate(capacity, false);
    if (!moved)
        return memFullErr;
    std::memcpy(moved.get(), block.bytes.get(), size_t(block.size));
    block.bytes = std::move(moved);
    block.capacity = capacity;
    liveBytes_ = liveBytes_ - uint64_t(block.size) + uint64_t(newSize);
    block.size = newSize;
    *h = block.bytes.get();
    return noErr;
}

OSErr Heap::SetHandleSize(Handle h, Size newSize) {
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* block = FindHandle(h, &err);
    if (!block)
        return err;
    return Resize(h, *block, newSize);
}

OSErr Heap::SetLocked(Handle h, bool locked) {
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* block = FindHandle(h, &err);
    if (!block)
        return err;
    block->flags = SInt8(locked ? (block->flags | 0x80) : (block->flags & 0x7F));
    return noErr;
}

OSErr Heap::MoveHHi(Handle h) {
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* block = FindHandle(h, &err);
    if (!block)
        return err;
    // There is no heap zone to compact, so the block never needs to move.
    return Locked(block->flags) ? OSErr(memLockedErr) : OSErr(noErr);
}

OSErr Heap::GetState(Handle h, SInt8* flags) {
    *flags = 0;
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* block = FindHandle(h, &err);
    if (block)
        *flags = block->flags;
    return err;
}

OSErr Heap::SetState(Handle h, SInt8 flags) {
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* block = FindHandle(h, &err);
    if (!block)
        return err;
    // Locked (bit 7), purgeable (bit 6) and resource (bit 5) are the meaningful bits.
    block->flags = SInt8(flags & 0xE0);
    return noErr;
}

OSErr Heap::Append(Handle h, const void* bytes, Size byteCount) {
    if (byteCount < 0 || (byteCount > 0 && !bytes))
        return paramErr;
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* block = FindHandle(h, &err);
    if (!block)
        return err;
    Size oldSize = block->size;
    if (byteCount > INT32_MAX - oldSize)
        return memFullErr;
    // The source may lie inside the block itself, which may move: keep its offset.
    const char* src = static_cast<const char*>(bytes);
    const char* base = block->bytes.get();
    bool inside = src >= base && src < base + oldSize;
    ptrdiff_t offset = inside ? src - base : 0;
    if (OSErr e = Resize(h, *block, oldSize + byteCount))
        return e;
    if (inside)
        src = block->bytes.get() + offset;
    std::memmove(block->bytes.get() + oldSize, src, size_t(byteCount));
    return noErr;
}

OSErr Heap::Duplicate(Handle h, Handle* out) {
    *out = nullptr;
    std::lock_guard lock(mutex_);
    OSErr err;
    Block* source = FindHandle(h, &err);
    if (!source)
        return err;
    Block copy;
    if (OSErr e = MakeBlock(source->size, false, &copy))
        return e;
    std::memcpy(copy.bytes.get(), source->bytes.get(), size_t(source->size));
    Ptr* master = NewMasterPointer();
    *master = copy.bytes.get();
    handles_.emplace(master, std::move(copy));
    *out = master;
    return noErr;
}

}  // namespace vorlane::memory
