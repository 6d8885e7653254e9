// An output that plays into nothing, at the pace of a real device unless asked not to.
//
// Two arguments make it behave like a device that stops, so that what callers do about one can
// be tried without a device. "null:stall-after=FRAMES": it plays that many frames of the
// channel's sound and then nothing more, while still taking what is written.
// "null:hang-after=FRAMES": the same, but it also holds only half a second that has not
// played, as a stream on a server that no longer reads it: once that is full, it takes
// nothing more.
#include <charconv>
#include <optional>

#include "sound/Sound.h"
#include "sound/outputs/Output.h"
#include "sound/outputs/PacedClock.h"
#include "sound/outputs/QuitWatch.h"

namespace vorlane::sound {

namespace {

constexpr std::string_view kStallAfter = "stall-after=";
constexpr std::string_view kHangAfter = "hang-after=";

struct Stall {
    uint64_t after = 0;    // frames played before it stops
    bool refuses = false;  // takes no more than it can hold unplayed
};

class NullOutput final : public Output {
  public:
    NullOutput(bool paced, std::optional<Stall> stall) : clock_(paced), stall_(stall) {}

    OSErr Start(const AudioFormat& format) override {
        frameBytes_ = format.FrameBytes();
        rate_ = format.rate;
        playedBefore_ += clock_.Played();
        clock_.Start(format.rate);
        return noErr;
    }
    size_t Write(std::span<const std::byte> frames, bool) override {
        uint64_t whole = frames.size() / frameBytes_;
        if (stall_ && stall_->refuses) {
            uint64_t held = clock_.Written() - PlayedFrames();
            uint64_t room = rate_ / 2 - std::min<uint64_t>(rate_ / 2, held);
            whole = std::min(whole, room);
        }
        clock_.Wrote(whole);
        return whole * frameBytes_;
    }
    uint64_t PlayedFrames() override {
        uint64_t played = clock_.Played();
        if (stall_) {
            uint64_t left = stall_->after - std::min(stall_->after, playedBefore_);
            played = std::min(played, left);
        }
        return played;
    }
    Clock::time_point WhenPlayed(uint64_t frame) override { return clock_.WhenPlayed(frame); }
    void Stop() override { clock_.Stop(); }
    void Pause(bool paused) override { clock_.Pause(paused); }
    OSErr Drain() override {
        SleepUntilOrQuit(clock_.WhenPlayed(clock_.Written()));
        if (stall_ && PlayedFrames() < clock_.Written() && !QuitRequested()) {
            ReportSoundProblem("the null output stopped playing (" +
                               std::string(stall_->refuses ? kHangAfter : kStallAfter) +
                               std::to_string(stall_->after) + ")");
            return noHardwareErr;
        }
        return noErr;
    }
    OSErr Failure() override { return noErr; }

  private:
    PacedClock clock_;
    std::optional<Stall> stall_;
    uint64_t playedBefore_ = 0;  // frames of earlier runs
    size_t frameBytes_ = 1;
    uint32_t rate_ = 1;
};

// FRAMES after `prefix`, if arg is exactly that.
std::optional<uint64_t> FramesAfter(std::string_view arg, std::string_view prefix) {
    if (!arg.starts_with(prefix))
        return std::nullopt;
    uint64_t frames = 0;
    const char* end = arg.data() + arg.size();
    auto [at, ec] = std::from_chars(arg.data() + prefix.size(), end, frames);
    if (ec != std::errc() || at != end)
        return std::nullopt;
    return frames;
}

}  // namespace

std::unique_ptr<Output> OpenNullOutput(const OutputRequest& request, OSErr& err) {
    std::optional<Stall> stall;
    std::string_view arg = request.argument;
    if (!arg.empty()) {
        if (auto frames = FramesAfter(arg, kStallAfter)) {
            stall = Stall{*frames, false};
        } else if (auto hangFrames = FramesAfter(arg, kHangAfter)) {
            stall = Stall{*hangFrames, true};
        } else {
            ReportSoundProblem("unknown argument \"" + std::string(arg) +
                               "\" of the null output (known: stall-after=FRAMES, "
                               "hang-after=FRAMES)");
            err = paramErr;
            return nullptr;
        }
    }
    err = noErr;
    return std::make_unique<NullOutput>(request.paced, stall);
}

}  // namespace vorlane::sound
