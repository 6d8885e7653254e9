// The threads that sound channels run on. A channel is opened for every file played, so a
// thread whose channel has been disposed of waits for the next channel instead of ending:
// playing a list of files starts one thread, not one per file.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace vorlane::sound {

// One task running on a channel thread.
class ChannelTask {
  public:
    struct State;
    ChannelTask() = default;
    explicit ChannelTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool Joinable() const { return state_ != nullptr; }
    // Waits until the task has returned; afterwards the task is no longer joinable.
    void Join();
    // Whether the calling thread is the one running the task, while it runs.
    bool OnItsThread() const;

  private:
    std::shared_ptr<State> state_;
};

// Runs task on a waiting channel thread, or on a new one when none waits. Throws
// std::system_error, as std::thread does, when no thread can be started.
ChannelTask RunOnChannelThread(std::function<void()> task);

}  // namespace vorlane::sound
