// Multiprocessing semaphores. A wait that finds no count lets the channel finish its oldest
// sound, whose callback signals; a count taken that way hands that buffer back to the program.
#include "Double.h"

using vldouble::D;
using vldouble::Double;

namespace {

using SemaphoreObj = Double::SemaphoreObj;
using ChannelObj = Double::ChannelObj;

// A deleted semaphore keeps its object and only loses its alive flag, so a stale id is told apart
// here. The null return means the violation is already recorded, and callers only pick the error
// code.
SemaphoreObj* LiveSemaphore(MPSemaphoreID id, const char* call) {
    SemaphoreObj* sem = D().Find<SemaphoreObj>(id);
    if (sem == nullptr || !sem->alive) {
        D().Violation(std::string(call) + " on " + D().Fmt(id) + ", which is no live semaphore");
        return nullptr;
    }
    return sem;
}

// Takes the first live channel, in the order of the object list, that still has sounds queued.
// Null means that nothing is left that could call back.
ChannelObj* BusyChannel() {
    for (const auto& obj : D().objects) {
        auto* channel = dynamic_cast<ChannelObj*>(obj.get());
        if (channel && channel->alive && !channel->queue.empty()) {
            return channel;
        }
    }
    return nullptr;
}

}  // namespace

OSStatus MPCreateSemaphore(MPSemaphoreCount maximumValue, MPSemaphoreCount initialValue,
                           MPSemaphoreID* semaphore) {
    Double& d = D();
    if (auto err = d.Enter(
            "MPCreateSemaphore",
            {std::to_string(maximumValue), std::to_string(initialValue), Double::Out(semaphore)})) {
        return *err;
    }
    SemaphoreObj* sem = d.Make<SemaphoreObj>("sem");
    sem->maximum = maximumValue;
    // Each token is one available count. Null marks a count that was there from the start, so an
    // initial value of 2 gives two null tokens; other tokens name the buffer whose callback
    // signalled.
    sem->tokens.assign(initialValue, nullptr);
    *semaphore = reinterpret_cast<MPSemaphoreID>(sem);
    d.Result(sem->name);
    return noErr;
}

OSStatus MPDeleteSemaphore(MPSemaphoreID semaphore) {
    Double& d = D();
    d.Enter("MPDeleteSemaphore", {d.Fmt(semaphore)});
    SemaphoreObj* sem = LiveSemaphore(semaphore, "MPDeleteSemaphore");
    if (sem == nullptr) {
        return kMPInvalidIDErr;
    }
    if (BusyChannel()) {
        d.Violation(sem->name + " deleted while a channel still has sounds to call back for");
    }
    sem->alive = false;
    return noErr;
}

OSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, Duration timeout) {
    Double& d = D();
    if (auto err = d.Enter("MPWaitOnSemaphore", {d.Fmt(semaphore), std::to_string(timeout)})) {
        return *err;
    }
    // Playing a sound logs further entries, so the index of this call's own entry is kept for its
    // result.
    size_t at = d.log.size() - 1;
    SemaphoreObj* sem = LiveSemaphore(semaphore, "MPWaitOnSemaphore");
    if (sem == nullptr) {
        return kMPInvalidIDErr;
    }
    // At most one sound is played per wait. Its callback is expected to signal this semaphore,
    // which is why the tokens are tested again below.
    if (sem->tokens.empty()) {
        if (ChannelObj* channel = BusyChannel()) {
            d.PlayOldest(channel);
        }
    }
    if (sem->tokens.empty()) {
        d.Violation("MPWaitOnSemaphore on " + sem->name + " would never return");
        return kMPTimeoutErr;
    }
    const void* buffer = sem->tokens.front();
    sem->tokens.pop_front();
    // The buffer may have been released already by a channel's disposal, hence the lookup. The
    // header goes first because its address is read from the buffer's entry.
    if (buffer) {
        auto it = d.ownedBuffers.find(buffer);
        if (it != d.ownedBuffers.end()) {
            d.ownedHeaders.erase(it->second);
            d.ownedBuffers.erase(it);
        }
    }
    d.log[at].result = buffer ? "completion of " + d.Fmt(buffer) : "initial count";
    return noErr;
}

OSStatus MPSignalSemaphore(MPSemaphoreID semaphore) {
    Double& d = D();
    if (auto err = d.Enter("MPSignalSemaphore", {d.Fmt(semaphore)})) {
        return *err;
    }
    SemaphoreObj* sem = LiveSemaphore(semaphore, "MPSignalSemaphore");
    if (sem == nullptr) {
        return kMPDeletedErr;
    }
    if (sem->tokens.size() >= sem->maximum) {
        d.Result("at maximum");
        return kMPInsufficientResourcesErr;
    }
    // PlayOldest sets this pointer only while a callback runs. A signal sent at another time
    // pushes null and releases no buffer when it is taken.
    sem->tokens.push_back(d.completing);
    return noErr;
}
