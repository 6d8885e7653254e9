// Channels on a real PulseAudio server: what plays on the null sink is recorded from its monitor
// and compared sample for sample; a server that dies mid-playback still completes every buffer.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>

#include "ChannelTestSupport.h"

extern char** environ;

using namespace channel_test;

namespace {

constexpr UInt32 kRate = 44100;
constexpr size_t kFrameBytes = 4;       // 16-bit stereo
constexpr size_t kBufferBytes = 65536;  // as the program plays

bool servicesUp() {
    return getenv("VORLANE_SERVICES") != nullptr;
}

// 1 s of 16-bit stereo: a rising sweep on the left, a falling one on the right, starting at a
// non-zero sample so the start is easy to find in a recording.
std::vector<int16_t> makeSweep(size_t frames) {
    std::vector<int16_t> s(frames * 2);
    double phaseL = 0, phaseR = 0;
    for (size_t i = 0; i < frames; ++i) {
        double t = double(i) / frames;
        phaseL += 2 * M_PI * (200 + 1800 * t) / kRate;
        phaseR += 2 * M_PI * (3000 - 2500 * t) / kRate;
        s[2 * i] = static_cast<int16_t>(12000 * std::cos(phaseL));
        s[2 * i + 1] = static_cast<int16_t>(9000 * std::cos(phaseR) + 100);
    }
    return s;
}

// A child process whose standard output is read into memory by a thread.
class RecordingProcess {
  public:
    explicit RecordingProcess(std::vector<std::string> argv) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] {
            char buf[16384];
            ssize_t n;
            while ((n = read(fd_, buf, sizeof buf)) > 0) {
                std::lock_guard lock(mutex_);
                data_.append(buf, static_cast<size_t>(n));
                changed_.notify_all();
            }
        });
    }
    ~RecordingProcess() { stop(); }

    bool started() const { return pid_ > 0; }
    // Waits (bounded) until at least n bytes have come.
    bool waitFor(size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return data_.size() >= n; });
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return data_.size();
    }
    // Waits (bounded) until what has been recorded satisfies done.
    bool waitUntil(const std::function<bool(const std::string&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return done(data_); });
    }
    std::string stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        std::lock_guard lock(mutex_);
        return data_;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string data_;
};

// Plays samples as the program does: two buffers of 65,536 bytes, each refilled only after its
// callback has come.
struct DoubleBuffered {
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
};
DoubleBuffered gDone;
void countCallBack(SndChannelPtr, SndCommand*) {
    std::lock_guard lock(gDone.mutex);
    ++gDone.done;
    gDone.changed.notify_all();
}
bool waitDone(int n) {
    std::unique_lock lock(gDone.mutex);
    return gDone.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gDone.done >= n; });
}

// Queues `bytes` from `samples` through two alternating buffers, then disposes of the channel
// (which the buffers must outlive); returns how many were queued, or -1.
int playDoubleBuffered(SndChannelPtr chan, const unsigned char* samples, size_t bytes,
                       OSErr& disposed) {
    const Format f{2, kRate << 16, 16};
    std::unique_ptr<Sound> buffers[2] = {makeSound(f, kBufferBytes / kFrameBytes, 0),
                                         makeSound(f, kBufferBytes / kFrameBytes, 0)};
    {
        std::lock_guard lock(gDone.mutex);
        gDone.done = 0;
    }
    int queued = 0;
    for (size_t offset = 0; offset < bytes && queued >= 0; offset += kBufferBytes) {
        if (queued >= 2 && !waitDone(queued - 1)) {  // the buffer to refill has played
            queued = -1;
            break;
        }
        Sound& b = *buffers[queued % 2];
        size_t n = std::min(kBufferBytes, bytes - offset);
        std::copy_n(samples + offset, n, b.samples.data());
        b.header.u.cmpHeader.numFrames = static_cast<UInt32>(n / kFrameBytes);
        queued = SndDoCommand(chan, &b.command, true) == noErr ? queued + 1 : -1;
    }
    disposed = SndDisposeChannel(chan, false);
    return queued;
}

TEST(PulseChannel, WhatPlaysOnTheNullSinkIsExactlyWhatWasQueued) {
    if (!servicesUp())
        GTEST_SKIP() << "needs scripts/with-services.sh";
    setOutput("pulse");
    auto sweep = makeSweep(kRate);
    // The stream starts with 50 ms of silence: when a stream starts on a running sink, the
    // server re-renders the sink's last few milliseconds with it, after the monitor has already
    // sent them, so a new stream's first milliseconds reach a recording as zeros.
    std::vector<int16_t> played(kRate / 20 * 2, 0);
    played.insert(played.end(), sweep.begin(), sweep.end());
    auto* bytes = reinterpret_cast<const unsigned char*>(played.data());
    size_t size = played.size() * sizeof(int16_t);

    RecordingProcess parec({"parec", "-d", "null.monitor", "--latency-msec=10", "--format=s16le",
                            "--rate=44100", "--channels=2", "--raw"});
    ASSERT_TRUE(parec.started());
    ASSERT_TRUE(parec.waitFor(kRate / 10 * kFrameBytes)) << "parec records nothing";

    SndChannelPtr chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, countCallBack), noErr);
    OSErr disposed = noErr;
    int queued = playDoubleBuffered(chan, bytes, size, disposed);
    ASSERT_GT(queued, 0);
    ASSERT_EQ(disposed, noErr);
    EXPECT_EQ(gDone.done, queued);  // every buffer called back before disposal returned

    // Disposal returns once the buffers may be released; the stream plays on to its end, and
    // the monitor delivers it within its latency.
    size_t soundFrames = sweep.size() / 2 + 2205;  // the sweep and the silence checked after it
    parec.waitUntil([&](const std::string& data) {
        auto* rec = reinterpret_cast<const int16_t*>(data.data());
        size_t frames = data.size() / kFrameBytes;
        size_t start = 0;
        while (start < frames && rec[2 * start] == 0 && rec[2 * start + 1] == 0)
            ++start;
        return start < frames && frames - start >= soundFrames;
    });
    std::string recording = parec.stop();
    auto saved = std::filesystem::path(VORLANE_BINARY_DIR) / "test-output" / "pulse";
    std::filesystem::create_directories(saved);
    std::ofstream(saved / "recording.s16le", std::ios::binary) << recording;

    size_t frames = recording.size() / kFrameBytes;
    auto* rec = reinterpret_cast<const int16_t*>(recording.data());
    size_t start = 0;
    while (start < frames && rec[2 * start] == 0 && rec[2 * start + 1] == 0)
        ++start;
    ASSERT_LT(start, frames) << "the recording is silent";
    ASSERT_GE(frames - start, sweep.size() / 2) << "the recording ends early";
    size_t mismatches = 0, firstMismatch = 0;
    for (size_t i = 0; i < sweep.size(); ++i) {
        if (rec[2 * start + i] != sweep[i] && mismatches++ == 0)
            firstMismatch = i;
    }
    EXPECT_EQ(mismatches, 0u) << "first differing sample " << firstMismatch << " of "
                              << sweep.size();
    // And silence after it: nothing played twice.
    for (size_t i = start + sweep.size() / 2; i < frames && i < start + sweep.size() / 2 + 2205;
         ++i)
        ASSERT_EQ(rec[2 * i], 0) << "frame " << i - start;
}

// A PulseAudio server of the test's own, which it may kill.
class PrivateServer {
  public:
    PrivateServer() {
        char dir[] = "/tmp/vorlane-pulse-XXXXXX";
        if (!mkdtemp(dir))
            return;
        dir_ = dir;
        chmod(dir, 0700);
        // Off every session bus, also the one a display would lead to (D-Bus finds a bus through
        // the X server when DISPLAY is set): a second server there would find its name taken.
        std::string env =
            "env -u DISPLAY -u PULSE_SERVER DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "
            "XDG_RUNTIME_DIR=" +
            dir_ + " HOME=" + dir_ + " ";
        std::string start = env +
                            "pulseaudio -D -n --exit-idle-time=-1 --disable-shm=yes "
                            "--log-target=file:" +
                            dir_ +
                            "/log "
                            "--load='module-null-sink sink_name=null' "
                            "--load=module-native-protocol-unix";
        if (system(start.c_str()) != 0)
            return;
        for (int i = 0; i < 100 && !ready_; ++i) {
            ready_ =
                system(
                    (env + "PULSE_SERVER=" + server() + " pactl info >/dev/null 2>&1").c_str()) ==
                0;
            if (!ready_)
                usleep(100000);
        }
    }
    ~PrivateServer() {
        kill();
        std::filesystem::remove_all(dir_);
    }
    bool ready() const { return ready_; }
    std::string log() const {
        std::ifstream in(dir_ + "/log");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    std::string server() const { return "unix:" + dir_ + "/pulse/native"; }
    void kill() {
        std::ifstream pidFile(dir_ + "/pulse/pid");
        pid_t pid = 0;
        if (pidFile >> pid && pid > 0)
            ::kill(pid, SIGKILL);
    }

  private:
    std::string dir_;
    bool ready_ = false;
};

TEST(PulseChannel, AServerThatDiesMidPlaybackCompletesEveryBufferAndDisposalReportsIt) {
    if (!servicesUp())
        GTEST_SKIP() << "needs scripts/with-services.sh";
    PrivateServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    std::string saved = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    setOutput("pulse");
    SndChannelPtr chan = nullptr;
    OSErr opened = SndNewChannel(&chan, sampledSynth, 0, countCallBack);
    setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_EQ(opened, noErr);

    const Format f{2, kRate << 16, 16};
    std::vector<std::unique_ptr<Sound>> sounds;
    {
        std::lock_guard lock(gDone.mutex);
        gDone.done = 0;
    }
    for (unsigned i = 0; i < 8; ++i) {  // about 3 s
        sounds.push_back(makeSound(f, kBufferBytes / kFrameBytes, i));
        ASSERT_EQ(SndDoCommand(chan, &sounds.back()->command, true), noErr);
    }
    ASSERT_TRUE(waitDone(1)) << "nothing played";
    ::testing::internal::CaptureStderr();
    server.kill();
    bool allDone = waitDone(static_cast<int>(sounds.size()));
    OSErr disposed = SndDisposeChannel(chan, false);
    std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(allDone) << gDone.done << " of " << sounds.size() << " called back";
    EXPECT_EQ(disposed, noHardwareErr);
    // One line says what happened.
    size_t first = diagnostics.find("vorlane: ");
    EXPECT_NE(first, std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find("vorlane: ", first + 1), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find("sound server"), std::string::npos) << diagnostics;
}

}  // namespace
