#include "sound/channel/ChannelThreads.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vorlane::sound {

struct ChannelTask::State {
    std::function<void()> task;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread::id runner;
};

namespace {

// Threads kept waiting beyond this many end instead: a program plays on a few channels at
// once at most, and a burst of them should not leave idle threads behind for ever.
constexpr size_t kMostWaiting = 2;

struct Waiting {
    std::shared_ptr<ChannelTask::State> next;
    std::condition_variable given;
};

struct Threads {
    std::mutex lock;
    std::vector<Waiting*> waiting;
};

Threads& TheThreads() {
    static Threads* threads = new Threads;  // outlives every thread, which may still wait
    return *threads;
}

void Finish(ChannelTask::State& state) {
    state.task = nullptr;  // what the task holds goes before anyone is told it has returned
    std::lock_guard guard(state.lock);
    state.runner = {};
    state.done = true;
    state.finished.notify_all();
}

void Serve(std::shared_ptr<ChannelTask::State> first) {
    Threads& threads = TheThreads();
    Waiting self;
    std::shared_ptr<ChannelTask::State> state = std::move(first);
    for (;;) {
        state->task();
        {
            // Waiting again before the task's end is told: a channel opened as soon as the
            // last one is disposed of finds this thread.
            std::unique_lock guard(threads.lock);
            const bool stay = threads.waiting.size() < kMostWaiting;
            if (stay)
                threads.waiting.push_back(&self);
            Finish(*state);
            state.reset();
            if (!stay)
                return;
            self.given.wait(guard, [&] { return self.next != nullptr; });
            state = std::move(self.next);
        }
        std::lock_guard guard(state->lock);
        state->runner = std::this_thread::get_id();
    }
}

}  // namespace

void ChannelTask::Join() {
    if (!state_)
        return;
    std::unique_lock guard(state_->lock);
    state_->finished.wait(guard, [&] { return state_->done; });
    guard.unlock();
    state_.reset();
}

bool ChannelTask::OnItsThread() const {
    if (!state_)
        return false;
    std::lock_guard guard(state_->lock);
    return !state_->done && state_->runner == std::this_thread::get_id();
}

ChannelTask RunOnChannelThread(std::function<void()> task) {
    auto state = std::make_shared<ChannelTask::State>();
    state->task = std::move(task);
    Threads& threads = TheThreads();
    {
        std::lock_guard guard(threads.lock);
        if (!threads.waiting.empty()) {
            Waiting* thread = threads.waiting.back();
            threads.waiting.pop_back();
            thread->next = state;
            thread->given.notify_one();
            return ChannelTask(std::move(state));
        }
    }
    std::thread thread([state]() mutable {
        {
            std::lock_guard guard(state->lock);
            state->runner = std::this_thread::get_id();
        }
        Serve(std::move(state));
    });
    thread.detach();
    return ChannelTask(std::move(state));
}

}  // namespace vorlane::sound
