// An output that writes exactly what the channel plays into a WAV file, paced in real time
// unless asked not to. Later channels of the process given the same path write PATH-2, PATH-3...
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "files/Files.h"
#include "sound/Sound.h"
#include "sound/outputs/Output.h"
#include "sound/outputs/PacedClock.h"
#include "sound/outputs/QuitWatch.h"
#include "sound/outputs/WavFile.h"

namespace vorlane::sound {

namespace {

// PATH for the first channel given it, then PATH with -2, -3, ... before the extension.
std::string numberedPath(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, int> uses;
    int n;
    {
        std::lock_guard lock(mutex);
        n = ++uses[path];
    }
    if (n == 1)
        return path;
    std::filesystem::path p(path);
    std::filesystem::path named = p.parent_path() / p.stem();
    return named.string() + "-" + std::to_string(n) + p.extension().string();
}

class FileOutput final : public Output {
  public:
    FileOutput(std::string path, bool paced) : path_(std::move(path)), clock_(paced) {}

    bool create() { return wav_.create(path_); }
    const std::string& path() const { return path_; }

    OSErr start(const AudioFormat& format) override {
        if (failure_ != noErr)
            return failure_;
        if (wav_.dataBytes() != 0 && !(format == wav_.format())) {
            ReportSoundProblem("sound output file " + path_ + ": cannot change from " +
                               Describe(wav_.format()) + " to " + Describe(format) +
                               " within one file");
            return badFormat;
        }
        wav_.setFormat(format);
        clock_.start(format.rate);
        return noErr;
    }

    size_t write(std::span<const std::byte> frames, bool) override {
        size_t frameBytes = wav_.format().frameBytes();
        size_t whole = frames.size() / frameBytes * frameBytes;
        if (failure_ != noErr)
            return whole;
        if (!wav_.append(frames.first(whole)))
            fail("cannot write");
        clock_.wrote(whole / frameBytes);
        return whole;
    }

    uint64_t playedFrames() override { return clock_.played(); }
    Clock::time_point whenPlayed(uint64_t frame) override { return clock_.whenPlayed(frame); }

    void stop() override {
        uint64_t before = clock_.written();
        clock_.stop();
        // The file holds what played: frames dropped before playing are cut off again.
        uint64_t dropped = (before - clock_.written()) * wav_.format().frameBytes();
        if (dropped != 0 && failure_ == noErr && !wav_.truncate(wav_.dataBytes() - dropped))
            fail("cannot truncate");
    }

    // Paced, nothing more reaches the file while paused: the channel writes nothing then, and
    // what was written plays on from where the clock stood.
    void pause(bool paused) override { clock_.pause(paused); }

    OSErr drain() override {
        sleepUntilOrQuit(clock_.whenPlayed(clock_.written()));
        if (failure_ == noErr && !wav_.finish())
            fail("cannot finish");
        return failure_;
    }

    OSErr failure() override { return failure_; }

  private:
    // An output that cannot be written fails the file playing as the output's fault, not as
    // one of its input: a full disk is named as such.
    // (A full disk needs no line of its own: the file's says it.)
    void fail(const char* what) {
        const int error = errno;
        const bool full = error == ENOSPC || error == EDQUOT;
        if (!full)
            ReportSoundProblem("sound output file " + path_ + ": " + what + ": " +
                               std::strerror(error));
        failure_ = full ? dskFulErr : writErr;
    }

    std::string path_;
    PacedClock clock_;
    WavFile wav_;
    OSErr failure_ = noErr;
};

}  // namespace

std::unique_ptr<Output> OpenFileOutput(const OutputRequest& request, OSErr& err) {
    if (request.argument.empty()) {
        ReportSoundProblem("sound output \"file\" needs a path: file:PATH");
        err = paramErr;
        return nullptr;
    }
    auto output = std::make_unique<FileOutput>(numberedPath(request.argument), request.paced);
    if (!output->create()) {
        // A full disk is said by the line of the file that could not play.
        if (errno == ENOSPC || errno == EDQUOT) {
            err = dskFulErr;
            return nullptr;
        }
        ReportSoundProblem("cannot create sound output file " + output->path() + ": " +
                           std::strerror(errno));
        err = noHardwareErr;
        return nullptr;
    }
    err = noErr;
    return output;
}

}  // namespace vorlane::sound
