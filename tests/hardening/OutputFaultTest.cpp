// Sound outputs that fail under the program's PlaySound: a PulseAudio server of the test's own
// killed during playback, restarted, or absent from the start, and a null output that stops
// consuming. PlaySound must return with the platform's error rather than wait for ever, say
// what happened in one `vorlane:` line, release everything, and the next file must play.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>

#include "HardeningSupport.h"
#include "sound/Sound.h"

using namespace hardening;

namespace {

constexpr uint64_t kHeapLimit = 2u << 20;
const bool kLimitSet = [] {
    setenv("VORLANE_HEAP_LIMIT", "2M", 1);
    return true;
}();

bool ServicesUp() {
    return getenv("VORLANE_SERVICES") != nullptr;
}

// A WAV file of 16-bit stereo at 44,100 Hz: a tone of `seconds`.
void WriteToneWav(const fs::path& p, double seconds) {
    const uint32_t rate = 44100, frames = uint32_t(seconds * rate);
    Bytes b;
    auto put32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&b](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(36 + frames * 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(frames * 4);
    for (uint32_t i = 0; i < frames; ++i) {
        int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
        put16(uint16_t(v));
        put16(uint16_t(v));
    }
    WriteBytes(p, b);
}

size_t CountLines(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (at == 0 || text[at - 1] == '\n')
            ++n;
    return n;
}

// A PulseAudio server of the test's own, with a null sink, that the test may kill and start
// again at the same address.
class PrivateServer {
  public:
    explicit PrivateServer(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        chmod(dir_.c_str(), 0700);
    }
    ~PrivateServer() { kill(); }

    // Starts the server and waits (bounded) until it answers. A daemon that did not come up
    // (one busy machine once made it give up at once) is tried again.
    bool start() {
        std::string run = env() +
                          "pulseaudio -D -n --exit-idle-time=-1 --disable-shm=yes "
                          "--log-target=file:" +
                          (dir_ / "log").string() +
                          " --load='module-null-sink sink_name=null' "
                          "--load=module-native-protocol-unix";
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (std::system(run.c_str()) != 0)
                continue;
            for (int i = 0; i < 100; ++i) {
                if (pactl("info") == 0)
                    return true;
                usleep(100000);
            }
            kill();
        }
        return false;
    }
    std::string log() const {
        Bytes b = ReadBytes(dir_ / "log");
        return std::string(b.begin(), b.end());
    }
    void kill() {
        std::ifstream pidFile(dir_ / "pulse" / "pid");
        pid_t pid = 0;
        if (pidFile >> pid && pid > 0) {
            ::kill(pid, SIGKILL);
            for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
                usleep(20000);
        }
        std::error_code ignored;
        fs::remove(dir_ / "pulse" / "pid", ignored);
    }
    // Waits (bounded) until a client plays a stream on the server.
    bool waitForStream() {
        for (int i = 0; i < 200; ++i) {
            std::string out = capture("list short sink-inputs");
            if (!out.empty())
                return true;
            usleep(25000);
        }
        return false;
    }
    std::string address() const { return "unix:" + (dir_ / "pulse" / "native").string(); }

  private:
    // Off every session bus, also the one a display would lead to (D-Bus finds a bus through
    // the X server when DISPLAY is set): a second server there would find its name taken.
    std::string env() const {
        return "env -u DISPLAY -u PULSE_SERVER DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "
               "XDG_RUNTIME_DIR=" +
               dir_.string() + " HOME=" + dir_.string() + " ";
    }
    int pactl(const std::string& args) const {
        return std::system(
            (env() + "PULSE_SERVER=" + address() + " pactl " + args + " >/dev/null 2>&1").c_str());
    }
    std::string capture(const std::string& args) const {
        std::string cmd = env() + "PULSE_SERVER=" + address() + " pactl " + args + " 2>/dev/null";
        std::string out;
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            pclose(f);
        }
        return out;
    }

    fs::path dir_;
};

class OutputFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kLimitSet);
        setenv("VORLANE_UI", "headless", 1);
        ASSERT_EQ(EnterMovies(), noErr);
        tone_ = dir_.path() / "tone.wav";
        WriteToneWav(tone_, 3.0);
        shortTone_ = dir_.path() / "short.wav";
        WriteToneWav(shortTone_, 0.5);
        savedServer_ = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
        freeAtStart_ = FreeBytes(kHeapLimit);
    }
    void TearDown() override {
        setenv("PULSE_SERVER", savedServer_.c_str(), 1);
        EXPECT_EQ(FreeBytes(kHeapLimit), freeAtStart_) << "blocks left behind";
    }
    // The next file plays normally, on an output that works.
    void ExpectNextFilePlays() {
        setenv("VORLANE_SOUND_OUTPUT", "null,unpaced", 1);
        EXPECT_EQ(PlayBounded(shortTone_, "the next file"), noErr);
    }

    TempDir dir_{"faults"};
    fs::path tone_, shortTone_;
    std::string savedServer_;
    uint64_t freeAtStart_ = 0;
};

TEST_F(OutputFaults, AServerKilledDuringPlaybackEndsItWithAnErrorAndARestartedOnePlaysTheNext) {
    if (!ServicesUp())
        GTEST_SKIP() << "needs scripts/with-services.sh";
    PrivateServer server(dir_.path() / "pulse-runtime");
    ASSERT_TRUE(server.start()) << server.log();
    setenv("PULSE_SERVER", server.address().c_str(), 1);
    setenv("VORLANE_SOUND_OUTPUT", "pulse", 1);

    StderrCapture diagnostics(dir_.path() / "stderr");
    FSSpec spec{};
    ASSERT_EQ(vorlane::files::SpecFromPath(tone_.string(), &spec), noErr);
    std::thread killer([&] {
        if (server.waitForStream())
            server.kill();
    });
    // PlaySound waits for each queued buffer's completion and for the channel's disposal:
    // returning at all means every queued buffer was completed.
    OSErr err = Bounded<OSErr>("PlaySound while the server dies", std::chrono::seconds(60),
                               [spec] { return PlaySound(&spec); });
    killer.join();
    std::string said = diagnostics.release();
    EXPECT_EQ(err, noHardwareErr);
    EXPECT_EQ(CountLines(said, "vorlane: "), 1u) << said;
    EXPECT_NE(said.find("sound server"), std::string::npos) << said;

    // The same address again: the next file plays there.
    ASSERT_TRUE(server.start()) << server.log();
    EXPECT_EQ(PlayBounded(shortTone_, "PlaySound on the restarted server"), noErr);
    server.kill();
    ExpectNextFilePlays();
}

TEST_F(OutputFaults, NoServerAtAllFailsTheChannelCleanly) {
    setenv("PULSE_SERVER", ("unix:" + (dir_.path() / "no-server" / "native").string()).c_str(), 1);
    setenv("VORLANE_SOUND_OUTPUT", "pulse", 1);
    StderrCapture diagnostics(dir_.path() / "stderr");
    SndChannelPtr chan = nullptr;
    OSErr opened =
        Bounded<OSErr>("SndNewChannel without a server", std::chrono::seconds(60),
                       [&chan] { return SndNewChannel(&chan, sampledSynth, 0, nullptr); });
    OSErr played = PlayBounded(shortTone_, "PlaySound without a server");
    std::string said = diagnostics.release();
    EXPECT_EQ(opened, noHardwareErr);
    EXPECT_EQ(chan, nullptr);
    EXPECT_EQ(played, noHardwareErr);
    EXPECT_EQ(CountLines(said, "vorlane: "), 2u) << said;  // one for each attempt
    EXPECT_NE(said.find("sound server"), std::string::npos) << said;
    ExpectNextFilePlays();
}

// A device that stops playing part-way, whether it still takes what is written or, as a
// stream on a server that hangs, refuses more once it is full: the channel gives up on it a few
// seconds past the length of what it held, so that PlaySound's wait for a completion ends, and
// the disposal reports the platform's error.
TEST_F(OutputFaults, AnOutputThatStopsConsumingEndsPlaybackWithAnError) {
    for (const char* output : {"null:stall-after=20000", "null:hang-after=20000"}) {
        SCOPED_TRACE(output);
        setenv("VORLANE_SOUND_OUTPUT", output, 1);
        StderrCapture diagnostics(dir_.path() / "stderr");
        OSErr err = PlayBounded(tone_, "PlaySound on a stalled output", std::chrono::seconds(30));
        std::string said = diagnostics.release();
        EXPECT_EQ(err, noHardwareErr);
        EXPECT_EQ(CountLines(said, "vorlane: "), 1u) << said;
        EXPECT_NE(said.find("stopped playing"), std::string::npos) << said;
        ExpectNextFilePlays();
    }
}

// Disposal alone, with sound queued on an output that has stopped (taking what is written, or
// refusing it once full): it returns, with the error.
TEST_F(OutputFaults, DisposingAChannelWhoseOutputStoppedReturnsTheError) {
    for (const char* output : {"null:stall-after=100", "null:hang-after=100"}) {
        SCOPED_TRACE(output);
        setenv("VORLANE_SOUND_OUTPUT", output, 1);
        SndChannelPtr chan = nullptr;
        ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, nullptr), noErr);
        std::vector<int16_t> samples(2 * 44100, 1000);  // 1 s of 16-bit stereo
        ScheduledSoundHeader header{};
        header.u.cmpHeader.samplePtr = reinterpret_cast<Ptr>(samples.data());
        header.u.cmpHeader.numChannels = 2;
        header.u.cmpHeader.sampleRate = 44100u << 16;
        header.u.cmpHeader.encode = cmpSH;
        header.u.cmpHeader.numFrames = 44100;
        header.u.cmpHeader.format = kSoundNotCompressed;
        header.u.cmpHeader.sampleSize = 16;
        SndCommand play{scheduledSoundCmd, 0, long(&header)};
        ASSERT_EQ(SndDoCommand(chan, &play, true), noErr);
        ASSERT_EQ(SndDoCommand(chan, &play, true), noErr);
        StderrCapture diagnostics(dir_.path() / "stderr");
        OSErr disposed =
            Bounded<OSErr>("SndDisposeChannel on a stalled output", std::chrono::seconds(30),
                           [chan] { return SndDisposeChannel(chan, false); });
        std::string said = diagnostics.release();
        EXPECT_EQ(disposed, noHardwareErr);
        EXPECT_EQ(CountLines(said, "vorlane: "), 1u) << said;
        ExpectNextFilePlays();
    }
}

#ifdef VORLANE_PROGRAM
// The built program, given two files on its command line, while its server dies during the
// first: it says what happened and which file did not play to its end, goes on to its next
// event and, having nothing more to play, ends with the status of a run in which a file failed.
TEST_F(OutputFaults, TheProgramOutlivesItsSoundServer) {
    if (!ServicesUp())
        GTEST_SKIP() << "needs scripts/with-services.sh";
    PrivateServer server(dir_.path() / "pulse-runtime");
    ASSERT_TRUE(server.start()) << server.log();
    fs::path errors = dir_.path() / "program-stderr";
    std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY VORLANE_UI=headless VORLANE_SOUND_OUTPUT=pulse "
        "PULSE_SERVER=" +
        server.address() +
        " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vorlane-test-bus timeout 60 " +
        Quoted(VORLANE_PROGRAM) + " " + Quoted(tone_) + " " + Quoted(shortTone_) + " 2>" +
        Quoted(errors);
    std::thread killer([&] {
        if (server.waitForStream())
            server.kill();
    });
    int status = std::system(command.c_str());
    killer.join();
    Bytes said = ReadBytes(errors);
    std::string text(said.begin(), said.end());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << text;
    EXPECT_GE(CountLines(text, "vorlane: "), 1u) << text;
    EXPECT_NE(text.find("sound server"), std::string::npos) << text;
    EXPECT_NE(text.find("vorlane: 1 file after " + tone_.string() + " was not played\n"),
              std::string::npos)
        << text;
}
#endif

}  // namespace
