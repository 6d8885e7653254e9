// An output that plays into nothing, at the pace of a real device unless asked not to.
//
// "null:stall-after=FRAMES" makes it behave like a device that stops: it plays that many
// frames of the channel's sound and then nothing more, while still taking what is written,
// so that what callers do about an output that stops can be tried without a device.
#include <charconv>
#include <optional>
#include <thread>

#include "sound/Sound.h"
#include "sound/outputs/Output.h"
#include "sound/outputs/PacedClock.h"

namespace vl::sound {

namespace {

constexpr std::string_view kStallAfter = "stall-after=";

class NullOutput final : public Output {
  public:
    NullOutput(bool paced, std::optional<uint64_t> stallAfter)
        : clock_(paced), stallAfter_(stallAfter) {}

    OSErr start(const AudioFormat& format) override {
        frameBytes_ = format.frameBytes();
        playedBefore_ += clock_.played();
        clock_.start(format.rate);
        return noErr;
    }
    size_t write(std::span<const std::byte> frames, bool) override {
        size_t whole = frames.size() / frameBytes_;
        clock_.wrote(whole);
        return whole * frameBytes_;
    }
    uint64_t playedFrames() override {
        uint64_t played = clock_.played();
        if (stallAfter_) {
            uint64_t left = *stallAfter_ - std::min(*stallAfter_, playedBefore_);
            played = std::min(played, left);
        }
        return played;
    }
    Clock::time_point whenPlayed(uint64_t frame) override { return clock_.whenPlayed(frame); }
    void stop() override { clock_.stop(); }
    OSErr drain() override {
        std::this_thread::sleep_until(clock_.whenPlayed(clock_.written()));
        if (stallAfter_ && playedFrames() < clock_.written()) {
            reportSoundProblem("the null output stopped playing (stall-after=" +
                               std::to_string(*stallAfter_) + ")");
            return noHardwareErr;
        }
        return noErr;
    }
    OSErr failure() override { return noErr; }

  private:
    PacedClock clock_;
    std::optional<uint64_t> stallAfter_;
    uint64_t playedBefore_ = 0;  // frames of earlier runs
    size_t frameBytes_ = 1;
};

}  // namespace

std::unique_ptr<Output> openNullOutput(const OutputRequest& request, OSErr& err) {
    std::optional<uint64_t> stallAfter;
    std::string_view arg = request.argument;
    if (!arg.empty()) {
        uint64_t frames = 0;
        const char* end = arg.data() + arg.size();
        bool ok = arg.starts_with(kStallAfter);
        if (ok) {
            auto [at, ec] = std::from_chars(arg.data() + kStallAfter.size(), end, frames);
            ok = ec == std::errc() && at == end;
        }
        if (!ok) {
            reportSoundProblem("unknown argument \"" + std::string(arg) +
                               "\" of the null output (known: stall-after=FRAMES)");
            err = paramErr;
            return nullptr;
        }
        stallAfter = frames;
    }
    err = noErr;
    return std::make_unique<NullOutput>(request.paced, stallAfter);
}

}  // namespace vl::sound
