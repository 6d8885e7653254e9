// Files made to do what a sound player must not let them do, tried with the built program:
// reach the network, take memory by what they claim rather than what they hold, end the
// process when memory runs out, or fail without a word.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <sstream>

#include "HardeningSupport.h"

extern char** environ;

using namespace hardening;

namespace {

struct ProgramRun {
    bool exited = false;  // ended by exit, not by a signal or the time limit
    int status = -1;      // its exit status
    int signal = 0;
    bool timedOut = false;
    long peakKiB = 0;  // the child's peak resident memory
    std::string errors;
};

struct RunOptions {
    std::chrono::seconds limit{60};
    rlim_t addressSpace = 0;  // RLIMIT_AS of the child; 0: none
    rlim_t descriptors = 0;   // RLIMIT_NOFILE of the child; 0: as this process's
    std::string output = "null,unpaced";
    // Called while the program runs, about every 10 ms, with its process id.
    std::function<void(pid_t)> watch;
};

// The program started headless on the given files, playing to the null output as fast as it
// decodes, on no session bus; its standard error kept.
ProgramRun RunProgram(const std::vector<fs::path>& files, const fs::path& scratch,
                      const RunOptions& options = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=") &&
            !v.starts_with("VORLANE_") && !v.starts_with("DBUS_SESSION_BUS_ADDRESS="))
            env.emplace_back(v);
    }
    env.emplace_back("VORLANE_UI=headless");
    env.emplace_back("VORLANE_SOUND_OUTPUT=" + options.output);
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vorlane-test-bus");
    std::vector<std::string> args{VORLANE_PROGRAM};
    for (const auto& f : files)
        args.push_back(f.string());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    fs::path errorsFile = scratch / "stderr";

    ProgramRun run;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0 && fd != STDERR_FILENO) {
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        if (options.addressSpace) {
            struct rlimit limit {
                options.addressSpace, options.addressSpace
            };
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.descriptors) {
            // Started as from a shell: the standard three and nothing the test runner holds.
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            struct rlimit limit {
                options.descriptors, options.descriptors
            };
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0)
        return run;
    auto deadline = std::chrono::steady_clock::now() + options.limit;
    int status = 0;
    struct rusage usage {};
    for (;;) {
        pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        if (options.watch)
            options.watch(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.exited = !run.timedOut && WIFEXITED(status);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.peakKiB = usage.ru_maxrss;
    Bytes errors = ReadBytes(errorsFile);
    run.errors.assign(errors.begin(), errors.end());
    return run;
}

std::string Describe(const ProgramRun& r) {
    return "exited " + std::to_string(r.exited) + " status " + std::to_string(r.status) +
           " signal " + std::to_string(r.signal) + (r.timedOut ? " (timed out)" : "") + ", peak " +
           std::to_string(r.peakKiB / 1024) + " MiB, stderr:\n" + r.errors;
}

void WriteText(const fs::path& p, const std::string& text) {
    WriteBytes(p, Bytes(text.begin(), text.end()));
}

// A loopback TCP port that listens and never accepts: the kernel completes a connection to it,
// and no answer ever comes, as from a server that stalls. Whether anyone connected is known
// afterwards from the queue of connections waiting to be accepted.
class Tarpit {
  public:
    Tarpit() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
            listen(fd_, 16) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Tarpit() {
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }
    bool anyoneConnected() const {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            return false;
        close(c);
        return true;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A UDP port free on this machine now.
int FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Whether the machine has a UDP socket bound to port (IPv4 or IPv6), as /proc lists them.
bool UdpPortBound(int port) {
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // "  sl  local_address rem_address ...": the local address is the second field.
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if ((local + " ").find(hex) != std::string::npos)
                return true;
        }
    }
    return false;
}

// The signature and header chunk of a one-pixel PNG image.
std::string PngHeader() {
    static const char bytes[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0";
    return std::string(bytes, sizeof bytes - 1);
}

std::string RefusedLine(const fs::path& p) {
    return "vorlane: " + p.string() + ": not a sound file or movie";
}

// Files named as sound that hold what would make libavformat open the network or other
// files: each is refused with one line, no connection reaches a loopback server that never
// answers (so nothing can block on it), and no UDP port is bound while the program runs.
TEST(HostileFiles, FilesThatWouldReachTheNetworkAreRefused) {
    TempDir dir("hostile");
    Tarpit server;
    ASSERT_NE(server.port(), 0);
    const int rtpPort = FreeUdpPort();
    ASSERT_NE(rtpPort, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"playlist.wav",
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + url + "/a.ts\n#EXT-X-ENDLIST\n"},
        {"session.wav", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=audio " +
                            std::to_string(rtpPort) + " RTP/AVP 0\n"},
        {"list.aiff", "ffconcat version 1.0\nfile '" + url + "/b.wav'\n"},
        {"image.mp3", PngHeader() + std::string(64, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir.path() / c.name;
        WriteText(file, c.text);
        bool bound = false;
        RunOptions options;
        options.limit = std::chrono::seconds(30);
        options.watch = [&](pid_t) { bound = bound || UdpPortBound(rtpPort); };
        ProgramRun run = RunProgram({file}, dir.path(), options);
        EXPECT_FALSE(run.timedOut) << Describe(run);
        EXPECT_TRUE(run.exited) << Describe(run);
        EXPECT_NE(run.errors.find(RefusedLine(file)), std::string::npos) << Describe(run);
        EXPECT_FALSE(bound) << "a UDP port was bound";
        EXPECT_FALSE(server.anyoneConnected()) << "the program connected to the loopback server";
    }
}

// ---- memory ----

constexpr long kMiB = 1024;  // in the KiB that the peak is counted in

// AddressSanitizer keeps freed memory in quarantine and reserves terabytes of address space:
// neither peak memory nor an address-space limit means anything under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

// A file made by the ffmpeg tool from a lavfi source; "sparse": written through a pipe and
// `cp --sparse=always`, so that its runs of zeros take no disk.
fs::path Made(const fs::path& dir, const std::string& name, const std::string& args,
              bool sparse = false) {
    fs::path p = dir / name;
    std::string command = "ffmpeg -nostdin -v error -y " + args;
    if (sparse) {
        std::string format =
            p.extension() == ".mka" ? "matroska" : p.extension().string().substr(1);
        command += " -f " + format + " - | cp --sparse=always /dev/stdin " + Quoted(p);
    } else {
        command += " " + Quoted(p);
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return p;
}

fs::path CopyOf(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
}

// The file with a run of zeros after it, as a hole: a download preallocated and never finished.
fs::path FollowedByZeros(const fs::path& from, const fs::path& to, uintmax_t zeros) {
    CopyOf(from, to);
    fs::resize_file(to, fs::file_size(to) + zeros);
    return to;
}

// The file with the 32-bit field after the first `tag` (at `offset` from it) set to value.
fs::path WithField(const fs::path& from, const fs::path& to, const std::string& tag, size_t offset,
                   uint32_t value, bool little, int nth = 1) {
    Bytes b = ReadBytes(from);
    auto at = b.begin();
    for (int i = 0; i < nth; ++i) {
        at = std::search(i ? at + 1 : at, b.end(), tag.begin(), tag.end());
        EXPECT_NE(at, b.end()) << tag << " in " << from;
        if (at == b.end())
            return to;
    }
    size_t where = size_t(at - b.begin()) + offset;
    little ? Set32LE(b, where, value) : Set32BE(b, where, value);
    WriteBytes(to, b);
    return to;
}

// Files that are long, or end in zeros, or whose headers claim what they do not hold: each
// ends normally, and its run's peak memory stays within 64 MiB of a one-minute file of its kind.
TEST(HostileFiles, PeakMemoryFollowsWhatAFileHoldsNotWhatItClaims) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "peak memory is AddressSanitizer's";
    TempDir dir("hostile");
    const fs::path& d = dir.path();
    const std::string minute = "-f lavfi -i sine=f=440:d=60 -ac 2 ";
    const std::string wide = "-f lavfi -i anullsrc=r=48000:cl=7.1:nb_samples=65535 -c:a pcm_s32le ";
    const fs::path flac = Made(d, "minute.flac", minute + "-c:a flac");
    const fs::path mp3 = Made(d, "minute.mp3", minute + "-c:a libmp3lame");
    const fs::path m4a = Made(d, "minute.m4a", minute + "-c:a aac");
    const fs::path ima = Made(d, "minute.wav", minute + "-c:a adpcm_ima_wav -metadata title=x");
    // Eight channels of 32-bit silence in blocks of 2 MiB, whose samples are holes in the file.
    const fs::path mka = Made(d, "minute.mka", wide + "-t 60", true);
    struct Case {
        const char* what;
        fs::path base;
        fs::path hostile;
    };
    const Case cases[] = {
        {"FLAC followed by 1 GiB of zeros", flac,
         FollowedByZeros(flac, d / "unfinished.flac", uintmax_t(1) << 30)},
        {"MP3 followed by 1 GiB of zeros", mp3,
         FollowedByZeros(mp3, d / "unfinished.mp3", uintmax_t(1) << 30)},
        {"Matroska of 537 MB", mka, Made(d, "long.mka", wide + "-t 350", true)},
        {"WAV whose INFO tag claims 2 GB", ima,
         WithField(WithField(ima, d / "info.wav", "LIST", 4, 0x7FFFFFF0, true), d / "info.wav",
                   "INAM", 4, 0x7FFFFF00, true)},
        {"MP4 whose stsz claims 10 million sizes", m4a,
         WithField(m4a, d / "stsz.m4a", "stsz", 12, 10'000'000, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun base = RunProgram({c.base}, d);
        ASSERT_TRUE(base.exited && base.status == 0) << Describe(base);
        EXPECT_EQ(base.errors, "") << Describe(base);
        ProgramRun hostile = RunProgram({c.hostile}, d);
        EXPECT_TRUE(hostile.exited) << Describe(hostile);
        EXPECT_LE(hostile.peakKiB, base.peakKiB + 64 * kMiB)
            << "one minute: " << base.peakKiB / kMiB << " MiB; " << Describe(hostile);
    }
}

std::string Base64(const Bytes& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? uint32_t(bytes[i + 2]) : 0);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

// An Ogg file's copy with a FLAC picture block of `size` bytes in its comment header (as
// METADATA_BLOCK_PICTURE, base64), put there by the ffmpeg tool.
fs::path WithPictureComment(const fs::path& from, const fs::path& to, size_t size) {
    Bytes block;
    auto put32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i)
            block.push_back(uint8_t(v >> (8 * i)));
    };
    const std::string mime = "image/png";
    put32(3);  // the front cover
    put32(uint32_t(mime.size()));
    block.insert(block.end(), mime.begin(), mime.end());
    put32(0);  // no description
    for (uint32_t v : {4000u, 4000u, 24u, 0u})
        put32(v);
    put32(uint32_t(size));
    for (size_t i = 0; i < size; ++i)
        block.push_back(uint8_t(i * 2654435761u >> 13));
    const fs::path meta = to.string() + ".meta";
    WriteText(meta, ";FFMETADATA1\nMETADATA_BLOCK_PICTURE=" + Base64(block) + "\n");
    const std::string command = "ffmpeg -nostdin -v error -y -i " + Quoted(from) +
                                " -f ffmetadata -i " + Quoted(meta) + " -map_metadata 1 -c copy " +
                                Quoted(to);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return to;
}

// Long files and large covers are what files really hold: a ten-hour M4A (its packet index
// alone is larger than 32 MiB) plays; covers of 40 MB in M4A, Opus and Vorbis, and the largest
// a FLAC picture block holds, play without a word, the Ogg pictures passed over without being
// read into memory.
TEST(HostileFiles, LongFilesAndLargeCoversPlay) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir("hostile");
    const fs::path& d = dir.path();
    // Ten hours by stream copy of ten seconds: 1.55 million packets.
    const fs::path piece =
        Made(d, "piece.m4a", "-f lavfi -i sine=f=440:d=10:r=44100 -ac 1 -c:a aac -b:a 8k");
    const fs::path tenHours =
        Made(d, "ten-hours.m4a", "-stream_loop -1 -i " + Quoted(piece) + " -t 36000 -c copy");
    // Under AddressSanitizer libavformat's index of 1.55 million packets takes longer to build
    // than the run allows; the plain build plays it.
    if (!kUnderAddressSanitizer) {
        // Played in real time: once a second of it has reached the output, it plays.
        const fs::path out = d / "ten-hours-out.wav";
        RunOptions options;
        options.output = "file:" + out.string();
        bool interrupted = false;
        options.watch = [&](pid_t pid) {
            std::error_code ec;
            if (!interrupted && fs::file_size(out, ec) > 44 + 44100 * 2 && !ec) {
                kill(pid, SIGINT);
                interrupted = true;
            }
        };
        ProgramRun run = RunProgram({tenHours}, d, options);
        EXPECT_TRUE(interrupted) << Describe(run);
        EXPECT_TRUE(run.exited && run.status == 130) << Describe(run);
        EXPECT_EQ(run.errors, "") << Describe(run);
    }
    const fs::path cover = Made(d, "cover.png",
                                "-f lavfi -i nullsrc=s=4200x4200,geq=lum='random(1)*255':"
                                "cb='random(2)*255':cr='random(3)*255',format=rgb24 -frames:v 1");
    ASSERT_GT(fs::file_size(cover), 40'000'000u);
    const std::string tone = "-f lavfi -i sine=f=440:d=3 -ac 1 ";
    const fs::path m4a = Made(d, "plain.m4a", tone + "-c:a aac");
    const fs::path opus = Made(d, "plain.opus", tone + "-c:a libopus");
    const fs::path vorbis = Made(d, "plain.ogg", tone + "-c:a libvorbis");
    const fs::path flac = Made(d, "plain.flac", tone + "-c:a flac");
    const fs::path smallCover = Made(d, "small-cover.png",
                                     "-f lavfi -i nullsrc=s=2300x2300,geq=lum='random(1)*255':"
                                     "cb='random(2)*255':cr='random(3)*255',format=rgb24 "
                                     "-frames:v 1");
    const std::string attach = " -map 0 -map 1 -c copy -disposition:v attached_pic";
    struct Case {
        const char* what;
        fs::path plain;
        fs::path covered;
        bool passedOver;  // the picture is not read into memory
    };
    const Case cases[] = {
        {"M4A, 42 MB cover", m4a,
         Made(d, "cover.m4a", "-i " + Quoted(m4a) + " -i " + Quoted(cover) + attach), false},
        {"Opus, 40 MB picture", opus, WithPictureComment(opus, d / "cover.opus", 40'000'000), true},
        {"Vorbis, 40 MB picture", vorbis, WithPictureComment(vorbis, d / "cover.ogg", 40'000'000),
         true},
        {"FLAC, the largest picture block", flac,
         Made(d, "cover.flac", "-i " + Quoted(flac) + " -i " + Quoted(smallCover) + attach), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(fs::file_size(c.covered), fs::file_size(c.plain) + 10'000'000u);
        const fs::path plainOut = d / "plain-out.wav", coveredOut = d / "covered-out.wav";
        RunOptions options;
        options.output = "file:" + plainOut.string() + ",unpaced";
        ProgramRun plain = RunProgram({c.plain}, d, options);
        options.output = "file:" + coveredOut.string() + ",unpaced";
        ProgramRun covered = RunProgram({c.covered}, d, options);
        EXPECT_TRUE(covered.exited && covered.status == 0) << Describe(covered);
        EXPECT_EQ(covered.errors, "") << Describe(covered);
        EXPECT_EQ(ReadBytes(coveredOut), ReadBytes(plainOut));
        if (c.passedOver && !kUnderAddressSanitizer) {
            EXPECT_LE(covered.peakKiB, plain.peakKiB + 8 * kMiB) << Describe(covered);
        }
    }
}

// The 537 MB Matroska file under an address-space limit that leaves no room to hold it: the
// program plays it and ends normally.
TEST(HostileFiles, ALongFileUnderAnAddressSpaceLimitEndsNormally) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
    TempDir dir("hostile");
    const fs::path mka =
        Made(dir.path(), "long.mka",
             "-f lavfi -i anullsrc=r=48000:cl=7.1:nb_samples=65535 -c:a pcm_s32le -t 350", true);
    RunOptions options;
    options.addressSpace = rlim_t(900000) * 1024;
    ProgramRun run = RunProgram({mka}, dir.path(), options);
    EXPECT_TRUE(run.exited && run.status == 0) << Describe(run);
    EXPECT_EQ(run.signal, 0) << Describe(run);
}

// Every line the program wrote is one of its own.
bool AllLinesPrefixed(const std::string& errors) {
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("vorlane: "))
            return false;
    }
    return true;
}

// A short M4A under address-space and descriptor limits from far too small to enough, on
// the sound server when there is one: the program plays it (status 0) or says why not, in its
// own lines, and ends with status 1; never by a signal (GLib's and the C++ library's aborts,
// a thread that could not start), never with a library's unprefixed line.
TEST(HostileFiles, ResourceLimitsEndInALineNeverASignal) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir("hostile");
    // Short: the server plays it in real time.
    const fs::path m4a = Made(dir.path(), "short.m4a", "-f lavfi -i sine=f=440:d=1 -ac 2 -c:a aac");
    const char* server = std::getenv("PULSE_SERVER");
    // On the server, a sink of this test's own, so that tests recording the shared sink in
    // parallel never hear these runs.
    int sinkModule = 0;
    if (server && *server) {
        const std::string sink = "limits_" + std::to_string(getpid());
        FILE* p = popen(("pactl load-module module-null-sink sink_name=" + sink).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[64] = {};
        if (!std::fgets(line, sizeof line, p))
            line[0] = 0;
        ASSERT_EQ(pclose(p), 0) << "pactl cannot load a null sink";
        sinkModule = std::atoi(line);
        setenv("PULSE_SINK", sink.c_str(), 1);
    }
    struct Step {
        rlim_t addressSpaceKiB;
        rlim_t descriptors;
    };
    std::vector<Step> steps;
    // Below 4 descriptors the dynamic loader itself cannot open the program's libraries.
    for (rlim_t n : {4, 5, 6, 8, 10, 12, 14, 16, 18, 20, 24, 32})
        steps.push_back({0, n});
    if (!kUnderAddressSanitizer) {
        for (rlim_t kib = 100000; kib <= 500000; kib += 50000)
            steps.push_back({kib, 0});
    }
    bool played = false;
    for (const Step& step : steps) {
        for (const std::string& output :
             {std::string("null,unpaced"), std::string(server && *server ? "pulse" : "")}) {
            if (output.empty())
                continue;
            SCOPED_TRACE(output + ", ulimit -v " + std::to_string(step.addressSpaceKiB) + " -n " +
                         std::to_string(step.descriptors));
            RunOptions options;
            options.addressSpace = step.addressSpaceKiB * 1024;
            options.descriptors = step.descriptors;
            options.output = output;
            ProgramRun run = RunProgram({m4a}, dir.path(), options);
            EXPECT_TRUE(run.exited) << Describe(run);
            EXPECT_EQ(run.signal, 0) << Describe(run);
            EXPECT_TRUE(run.status == 0 || run.status == 1) << Describe(run);
            if (run.status == 1) {
                EXPECT_NE(run.errors, "") << Describe(run);
            }
            EXPECT_TRUE(AllLinesPrefixed(run.errors)) << Describe(run);
            played = played || run.status == 0;
        }
    }
    EXPECT_TRUE(played) << "no step left enough to play";
    if (sinkModule > 0) {
        unsetenv("PULSE_SINK");
        std::system(("pactl unload-module " + std::to_string(sinkModule)).c_str());
    }
}

// A limit on the address space under which the program starts and plays a WAV file (read
// without FFmpeg) but cannot map libavformat and what it loads, found by stepping up from far
// too little: an M4A file then fails for lack of memory, said so, and not as a file that is not
// sound.
TEST(HostileFiles, ALibraryThatMemoryCannotHoldIsNamedSo) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    if (kUnderAddressSanitizer)
        GTEST_SKIP() << "the sanitizer reserves more address space than any such limit";
    TempDir dir("hostile");
    const fs::path wav = Made(dir.path(), "short.wav", "-f lavfi -i sine=f=440:d=0.2 -ac 2");
    const fs::path m4a =
        Made(dir.path(), "short.m4a", "-f lavfi -i sine=f=440:d=0.2 -ac 2 -c:a aac");
    rlim_t enough = 0;
    for (rlim_t mib = 20; mib <= 200 && !enough; mib += 10) {
        RunOptions options;
        options.addressSpace = mib << 20;
        if (RunProgram({wav}, dir.path(), options).status == 0)
            enough = mib << 20;
    }
    ASSERT_NE(enough, 0u) << "no limit up to 200 MiB plays a WAV file";
    RunOptions options;
    options.addressSpace = enough;
    ProgramRun run = RunProgram({m4a}, dir.path(), options);
    if (run.status == 0)
        GTEST_SKIP() << "libavformat fits in " << (enough >> 20) << " MiB here";
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_NE(run.errors.find("short.m4a: not enough memory\n"), std::string::npos)
        << Describe(run);
    EXPECT_NE(run.errors.find("(not enough memory)"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.errors.find("not a sound file"), std::string::npos) << Describe(run);
    EXPECT_TRUE(AllLinesPrefixed(run.errors)) << Describe(run);
}

// ---- failures ----

// A WAV file of a short 16-bit mono tone, made without any tool; its format chunk's fields lie
// at 20 (format tag), 22 (channels), 24 (rate) and 34 (bits per sample).
Bytes ToneWav() {
    const uint32_t rate = 8000, frames = 800;
    Bytes b(44 + frames * 2);
    std::memcpy(&b[0], "RIFF", 4);
    Set32LE(b, 4, uint32_t(b.size() - 8));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    Set32LE(b, 16, 16);
    b[20] = 1;
    b[22] = 1;
    Set32LE(b, 24, rate);
    Set32LE(b, 28, rate * 2);
    b[32] = 2;
    b[34] = 16;
    std::memcpy(&b[36], "data", 4);
    Set32LE(b, 40, frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t v = int16_t((i % 40) * 500 - 10000);
        b[44 + 2 * i] = uint8_t(v);
        b[45 + 2 * i] = uint8_t(uint16_t(v) >> 8);
    }
    return b;
}

void Set16LE(Bytes& b, size_t at, uint32_t v) {
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}

// Damaged files that play nothing: each says why in one line, with the file's name, and the
// program ends normally.
TEST(HostileFiles, AFileThatDoesNotPlaySaysWhy) {
    TempDir dir("hostile");
    const std::string notSound = "not a sound file or movie";
    const std::string cannotDecode = "its sound cannot be decoded";
    const std::string noSound = "holds no sound";
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string reason;
    };
    const Case cases[] = {
        {"tag-ffff.wav", [](Bytes& b) { Set16LE(b, 20, 0xFFFF); }, cannotDecode},
        {"float-16-bit.wav", [](Bytes& b) { Set16LE(b, 20, 3); }, cannotDecode},
        {"no-channels.wav", [](Bytes& b) { Set16LE(b, 22, 0); }, cannotDecode},
        {"rate-2147483647.wav", [](Bytes& b) { Set32LE(b, 24, 2147483647); }, cannotDecode},
        {"rate-0.wav", [](Bytes& b) { Set32LE(b, 24, 0); }, notSound},
        {"0-bit.wav", [](Bytes& b) { Set16LE(b, 34, 0); }, cannotDecode},
        {"48-bit.wav", [](Bytes& b) { Set16LE(b, 34, 48); }, cannotDecode},
        {"no-frames.wav",
         [](Bytes& b) {
             b.resize(44);
             Set32LE(b, 40, 0);
             Set32LE(b, 4, 36);
         },
         noSound},
        {"noise.wav", [](Bytes& b) { std::fill(b.begin(), b.end(), 0x5A); }, notSound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = ToneWav();
        c.damage(bytes);
        fs::path file = dir.path() / c.name;
        WriteBytes(file, bytes);
        ProgramRun run = RunProgram({file}, dir.path());
        EXPECT_TRUE(run.exited) << Describe(run);
        EXPECT_EQ(run.errors.rfind("vorlane: " + file.string() + ": " + c.reason, 0), 0u)
            << Describe(run);
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << Describe(run);
    }
    // The tone itself plays without a word.
    fs::path tone = dir.path() / "tone.wav";
    WriteBytes(tone, ToneWav());
    ProgramRun run = RunProgram({tone}, dir.path());
    EXPECT_TRUE(run.exited && run.status == 0) << Describe(run);
    EXPECT_EQ(run.errors, "");
}

// Faults of the system around a file, each named as the system names it, in the one line of
// the file, with status 1.
TEST(HostileFiles, FaultsOfTheSystemAreNamedTruly) {
    TempDir dir("hostile");
    const fs::path tone = dir.path() / "tone.wav";
    WriteBytes(tone, ToneWav());
    const fs::path loop = dir.path() / "loop.wav";
    fs::create_symlink("loop-back.wav", loop);
    fs::create_symlink("loop.wav", dir.path() / "loop-back.wav");
    // Longer than PATH_MAX, in parts that are each short enough.
    std::string longPath = dir.path().string();
    while (longPath.size() <= 4200)
        longPath += "/" + std::string(200, 'n');
    longPath += ".wav";
    struct Case {
        const char* what;
        fs::path file;
        std::string output;
        std::string line;  // what standard error holds, in full
    };
    const Case cases[] = {
        {"a loop of symbolic links", loop, "null,unpaced",
         "vorlane: " + loop.string() + ": too many symbolic links\n"},
        {"a name longer than the system takes", longPath, "null,unpaced",
         "vorlane: " + longPath + ": name too long\n"},
        {"an output on a full disk", tone, "file:/dev/full,unpaced",
         "vorlane: " + tone.string() + ": the output could not be written: no space left\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.output = c.output;
        ProgramRun run = RunProgram({c.file}, dir.path(), options);
        EXPECT_TRUE(run.exited && run.status == 1) << Describe(run);
        EXPECT_EQ(run.errors, c.line) << Describe(run);
    }
    // Too few descriptors: said once, before anything is tried.
    RunOptions options;
    options.descriptors = 8;
    ProgramRun run = RunProgram({tone}, dir.path(), options);
    EXPECT_TRUE(run.exited && run.status == 1) << Describe(run);
    EXPECT_EQ(run.errors.rfind("vorlane: too many open files (", 0), 0u) << Describe(run);
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << Describe(run);
}

// Movies whose time scale or edits leave nothing to hear (libavformat reads them, and the
// ffmpeg tool decodes nothing or one packet of them): each says why, with status 1.
TEST(HostileFiles, AMovieThatLeavesNothingToHearSaysWhy) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir("hostile");
    const fs::path& d = dir.path();
    const fs::path m4a = Made(d, "plain.m4a", "-f lavfi -i sine=f=440:d=1 -ac 2 -c:a aac");
    struct Case {
        const char* what;
        fs::path file;
        std::string reason;
    };
    const Case cases[] = {
        {"mdhd time scale 0", WithField(m4a, d / "scale-0.m4a", "mdhd", 16, 0, false),
         "holds no sound (its time scale or packet lengths are damaged)"},
        {"elst media time 0x80000000",
         WithField(m4a, d / "edit.m4a", "elst", 16, 0x80000000u, false),
         "holds no sound (its edits leave nothing to play)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun run = RunProgram({c.file}, d);
        EXPECT_TRUE(run.exited && run.status == 1) << Describe(run);
        EXPECT_EQ(run.errors, "vorlane: " + c.file.string() + ": " + c.reason + "\n")
            << Describe(run);
    }
    ProgramRun plain = RunProgram({m4a}, d);
    EXPECT_TRUE(plain.exited && plain.status == 0) << Describe(plain);
}

// PCM samples under an MP3 format tag: the MP3 decoder finds frames at rates the stream does
// not have, and would say so itself on standard error, frame after frame. Only the program's
// own lines appear.
TEST(HostileFiles, ADecoderNeverWritesALineOfItsOwn) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir("hostile");
    const fs::path tone = Made(dir.path(), "tone.wav", "-f lavfi -i sine=f=440:d=1 -ac 2");
    const fs::path file =
        WithField(tone, dir.path() / "mp3-tag.wav", "fmt ", 8, 0x00020055, true);  // tag 0x55
    ProgramRun run = RunProgram({file}, dir.path());
    EXPECT_TRUE(run.exited) << Describe(run);
    EXPECT_TRUE(AllLinesPrefixed(run.errors)) << Describe(run);
    EXPECT_LE(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << Describe(run);
}

// The Ogg page checksum (polynomial 0x04C11DB7, no reflection), put right in the page at at.
void FixOggPageCrc(Bytes& b, size_t at) {
    const size_t segments = b.at(at + 26);
    size_t length = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        length += b.at(at + 27 + i);
    Set32LE(b, at + 22, 0);
    uint32_t crc = 0;
    for (size_t i = at; i < at + length && i < b.size(); ++i) {
        crc ^= uint32_t(b[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    Set32LE(b, at + 22, crc);
}

// The sample bytes of a WAV's data chunk: all that follows its header.
Bytes SamplesOf(const Bytes& wav) {
    static const std::string data = "data";
    auto at = std::search(wav.begin(), wav.end(), data.begin(), data.end());
    return at == wav.end() ? Bytes{} : Bytes(at + 8, wav.end());
}

// Files that play nothing say why with status 1; a WAV or RF64 whose data size was left open
// by a streaming writer plays every frame up to the end of the file.
TEST(HostileFiles, FilesOfNoOrOpenLengthEndRightly) {
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    TempDir dir("hostile");
    const fs::path& d = dir.path();
    const fs::path tone = Made(d, "tone.wav", "-f lavfi -i sine=f=440:d=1 -ac 2");
    const Bytes samples = SamplesOf(ReadBytes(tone));
    ASSERT_EQ(samples.size(), 176400u);

    Bytes streamed = ReadBytes(tone);
    Set32LE(streamed, 4, 0xFFFFFFFF);
    Set32LE(streamed, streamed.size() - samples.size() - 4, 0xFFFFFFFF);
    WriteBytes(d / "streamed.wav", streamed);

    const fs::path rf64 = Made(d, "rf64.wav", "-f lavfi -i sine=f=440:d=1 -ac 2 -rf64 always");
    Bytes open64 = ReadBytes(rf64);
    ASSERT_EQ(std::string(open64.begin() + 12, open64.begin() + 16), "ds64");
    for (size_t at = 20; at < 44; ++at)  // the RIFF size, the data size, the sample count
        open64[at] = 0xFF;
    Set32LE(open64, open64.size() - samples.size() - 4, 0xFFFFFFFF);
    WriteBytes(d / "rf64-open.wav", open64);

    const fs::path opus = Made(d, "tone.opus", "-f lavfi -i sine=f=440:d=1 -ac 2 -c:a libopus");
    Bytes skipAll = ReadBytes(opus);
    Set16LE(skipAll, 27 + skipAll.at(26) + 10, 0xFFFF);  // OpusHead's pre-skip, in page 1
    FixOggPageCrc(skipAll, 0);
    WriteBytes(d / "pre-skip-ffff.opus", skipAll);
    // The ffmpeg tool finds no MP3 frame in it either ("Header missing" for each packet).
    WithField(tone, d / "mp3-tag.wav", "fmt ", 8, 0x00020055, true);

    struct Case {
        const char* name;
        int status;
        std::string line;  // after the file's name; empty: no line, every frame plays
    };
    const Case cases[] = {
        {"mp3-tag.wav", 1, "its sound cannot be decoded"},
        {"pre-skip-ffff.opus", 1, "holds no sound"},
        {"streamed.wav", 0, ""},
        {"rf64.wav", 0, ""},
        {"rf64-open.wav", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = d / c.name;
        const fs::path played = d / (std::string(c.name) + ".played.wav");
        fs::remove(played);
        RunOptions options;
        options.output = "file:" + played.string() + ",unpaced";
        ProgramRun run = RunProgram({file}, d, options);
        EXPECT_TRUE(run.exited && run.status == c.status) << Describe(run);
        if (c.line.empty()) {
            EXPECT_EQ(run.errors, "");
            EXPECT_TRUE(SamplesOf(ReadBytes(played)) == samples) << "frames differ";
        } else {
            EXPECT_EQ(run.errors, "vorlane: " + file.string() + ": " + c.line + "\n");
        }
    }
}

// Whether the process has path open (as one of its descriptors).
bool HasOpen(pid_t pid, const fs::path& path) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (fs::read_symlink(entry.path(), ec) == path)
            return true;
    }
    return false;
}

// Files that play nothing, or less than they held, and would say nothing: a file whose Finder
// type marks it a preferences file (passed over by the program), and a file cut short while it
// plays. Each gets its line.
TEST(HostileFiles, AFilePassedOverOrCutShortSaysSo) {
    TempDir dir("hostile");
    const fs::path pref = dir.path() / "settings.wav";
    WriteBytes(pref, ToneWav());
    // Finder information: type 'pref', creator '????', the rest zero.
    char info[32] = {'p', 'r', 'e', 'f', '?', '?', '?', '?'};
    if (setxattr(pref.c_str(), "user.com.apple.FinderInfo", info, sizeof info, 0) == 0) {
        ProgramRun run = RunProgram({pref}, dir.path());
        // Passed over on purpose: no failure, but a line.
        EXPECT_TRUE(run.exited && run.status == 0) << Describe(run);
        EXPECT_EQ(run.errors, "vorlane: " + pref.string() + ": a preferences file, passed over\n")
            << Describe(run);
    }
    if (!HaveFfmpeg())
        GTEST_SKIP() << "needs the ffmpeg tool";
    // Three seconds, played in real time; cut short once the program holds it open for playing
    // (seen open at five looks in a row: the type look-up before opens and closes it at once).
    const fs::path shrinking =
        Made(dir.path(), "shrinking.wav", "-f lavfi -i sine=f=440:d=3:r=48000 -ac 2");
    RunOptions options;
    options.output = "null";
    bool cut = false;
    int seenOpen = 0;
    options.watch = [&](pid_t pid) {
        seenOpen = HasOpen(pid, shrinking) ? seenOpen + 1 : 0;
        if (!cut && seenOpen >= 5) {
            fs::resize_file(shrinking, 4096);
            cut = true;
        }
    };
    ProgramRun run = RunProgram({shrinking}, dir.path(), options);
    ASSERT_TRUE(cut) << Describe(run);
    EXPECT_TRUE(run.exited) << Describe(run);
    EXPECT_EQ(run.errors, "vorlane: " + shrinking.string() + ": was cut short while it played\n")
        << Describe(run);
}

}  // namespace
