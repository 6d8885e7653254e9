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
std::string NumberedPath(const std::string& path) {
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

    bool Create() { return wav_.Create(path_); }
    const std::string& Path() const { return path_; }

    OSErr Start(const AudioFormat& format) override {
        if (failure_ != noErr)
            return failure_;
        if (wav_.DataBytes() != 0 && !(format == wav_.Format())) {
            ReportSoundProblem("sound output file " + path_ + ": cannot change from " +
                               Describe(wav_.Format()) + " to " + Describe(format) +
                               " within one file");
            return badFormat;
        }
        wav_.SetFormat(format);
        clock_.Start(format.rate);
        return noErr;
    }

    size_t Write(std::span<const std::byte> frames, bool) override {
        size_t frameBytes = wav_.Format().FrameBytes();
        size_t whole = frames.size() / frameBytes * frameBytes;
        if (failure_ != noErr)
            return whole;
        if (!wav_.Append(frames.first(whole)))
            Fail("cannot write");
        clock_.Wrote(whole / frameBytes);
        return whole;
    }

    uint64_t PlayedFrames() override { return clock_.Played(); }
    Clock::time_point WhenPlayed(uint64_t frame) override { return clock_.WhenPlayed(frame); }

    void Stop() override {
        uint64_t before = clock_.Written();
        clock_.Stop();
        // The file holds what played: frames dropped before playing are cut off again.
        uint64_t dropped = (before - clock_.Written()) * wav_.Format().FrameBytes();
        if (dropped != 0 && failure_ == noErr && !wav_.Truncate(wav_.DataBytes() - dropped))
            Fail("cannot truncate");
    }

    // Paced, nothing more reaches the file while paused: the channel writes nothing then, and
    // what was written plays on from where the clock stood.
    void Pause(bool paused) override { clock_.Pause(paused); }

    OSErr Drain() override {
        SleepUntilOrQuit(clock_.WhenPlayed(clock_.Written()));
        if (failure_ == noErr && !wav_.Finish())
            Fail("cannot finish");
        return failure_;
    }

    OSErr Failure() override { return failure_; }

  private:
    // An output that cannot be written fails the file playing as the output's fault, not as
    // one of its input: a full disk is named as such.
    // (A full disk needs no line of its own: the file's says it.)
    void Fail(const char* what) {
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
    auto output = std::make_unique<FileOutput>(NumberedPath(request.argument), request.paced);
    if (!output->Create()) {
        // A full disk is said by the line of the file that could not play.
        if (errno == ENOSPC || errno == EDQUOT) {
            err = dskFulErr;
            return nullptr;
        }
        ReportSoundProblem("cannot create sound output file " + output->Path() + ": " +
                           std::strerror(errno));
        err = noHardwareErr;
        return nullptr;
    }
    err = noErr;
    return output;
}

}  // namespace vorlane::sound
