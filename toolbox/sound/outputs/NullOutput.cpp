// An output that plays into nothing, at the pace of a real device unless asked not to.
#include <thread>

#include "sound/Sound.h"
#include "sound/outputs/Output.h"
#include "sound/outputs/PacedClock.h"

namespace vl::sound {

namespace {

class NullOutput final : public Output {
  public:
    explicit NullOutput(bool paced) : clock_(paced) {}

    OSErr start(const AudioFormat& format) override {
        frameBytes_ = format.frameBytes();
        clock_.start(format.rate);
        return noErr;
    }
    size_t write(std::span<const std::byte> frames, bool) override {
        size_t whole = frames.size() / frameBytes_;
        clock_.wrote(whole);
        return whole * frameBytes_;
    }
    uint64_t playedFrames() override { return clock_.played(); }
    Clock::time_point whenPlayed(uint64_t frame) override { return clock_.whenPlayed(frame); }
    void stop() override { clock_.stop(); }
    OSErr drain() override {
        std::this_thread::sleep_until(clock_.whenPlayed(clock_.written()));
        return noErr;
    }
    OSErr failure() override { return noErr; }

  private:
    PacedClock clock_;
    size_t frameBytes_ = 1;
};

}  // namespace

std::unique_ptr<Output> openNullOutput(const OutputRequest& request, OSErr& err) {
    err = noErr;
    return std::make_unique<NullOutput>(request.paced);
}

}  // namespace vl::sound
