// What an outsider can put in the program's way, tried with the built program: a resource
// file of its own in the working directory, and a session bus that another user runs and
// lets anyone onto. The program must ignore both, and still play the file it was given.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "HardeningSupport.h"

using namespace hardening;

namespace {

struct ProgramRun {
    int status = -1;
    std::string errors;
};

// Runs the program with the given environment additions in `cwd`, its standard error kept.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const fs::path& cwd, const fs::path& scratch) {
    std::string command = "cd " + Quoted(cwd) + " && env";
    for (const auto& e : env)
        command += " " + e;
    command += " timeout 60 " + Quoted(VORLANE_PROGRAM);
    for (const auto& a : args)
        command += " " + Quoted(a);
    command += " 2>" + Quoted(scratch / "stderr");
    ProgramRun run;
    run.status = std::system(command.c_str());
    Bytes errors = ReadBytes(scratch / "stderr");
    run.errors.assign(errors.begin(), errors.end());
    return run;
}

std::vector<std::string> Headless(const fs::path& wav) {
    return {"-u",
            "DISPLAY",
            "-u",
            "WAYLAND_DISPLAY",
            "-u",
            "VORLANE_RESOURCE_FILE",
            "VORLANE_UI=headless",
            "VORLANE_SOUND_OUTPUT=file:" + wav.string() + ",unpaced"};
}

// A WAV file of a short tone, made without any tool.
fs::path WriteTone(const fs::path& dir) {
    const uint32_t rate = 8000, frames = 1600;
    Bytes b{'R', 'I', 'F', 'F'};
    auto put32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&b](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    put32(36 + frames * 2);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        put16(uint16_t(int16_t((i % 40) * 500 - 10000)));
    fs::path p = dir / "tone.wav";
    WriteBytes(p, b);
    return p;
}

TEST(Outsiders, AResourceFileInTheWorkingDirectoryIsNotUsed) {
    TempDir dir("outsiders");
    fs::path tone = WriteTone(dir.path());
    // A resource file by the program's own name, damaged, where the program is started.
    Bytes garbage(512, 0xEE);
    WriteBytes(dir.path() / "Vorlane.rsrc", garbage);
    fs::path wav = dir.path() / "played.wav";
    auto env = Headless(wav);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vorlane-test-bus");
    ProgramRun run = RunProgram({tone.string()}, env, dir.path(), dir.path());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors.find("resource file"), std::string::npos) << run.errors;
    auto played = ReadWav(wav);
    ASSERT_TRUE(played) << run.errors;
    EXPECT_EQ(played->data.size(), 1600u * 2);
}

// A folder of another user's own in the system's temporary folder, which that user can reach
// wherever the tests themselves live (a build tree in a private home folder, say); removed with
// what is in it at the end.
class FolderOfUser {
  public:
    explicit FolderOfUser(const passwd& user) {
        std::string pattern = "/tmp/vorlane-outsiders-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return;
        path_ = pattern;
        if (chown(path_.c_str(), user.pw_uid, user.pw_gid) != 0 ||
            chmod(path_.c_str(), 0755) != 0) {
            path_.clear();
        }
    }
    ~FolderOfUser() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    FolderOfUser(const FolderOfUser&) = delete;
    FolderOfUser& operator=(const FolderOfUser&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A bus that another user runs, which lets anyone connect: the program does not take its
// name there (where anyone could hand it documents), plays alone, and says so.
TEST(Outsiders, ASessionBusOfAnotherUserIsNotJoined) {
    if (getuid() != 0 || std::system("command -v dbus-daemon runuser >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, dbus-daemon and runuser to run a bus as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TempDir dir("outsiders");
    // The bus's user reads its configuration and makes its socket there.
    FolderOfUser busDir(*nobody);
    ASSERT_FALSE(busDir.path().empty()) << std::strerror(errno);
    fs::path socket = busDir.path() / "bus";
    fs::path config = busDir.path() / "open-bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << socket.string()
                          << "</listen><auth>ANONYMOUS</auth><allow_anonymous/>"
                             "<policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                             "<allow user=\"*\"/></policy></busconfig>\n";
    fs::permissions(config, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::path pidFile = dir.path() / "bus.pid";
    ASSERT_EQ(std::system(("runuser -u nobody -- dbus-daemon --config-file=" + Quoted(config) +
                           " --fork --nopidfile --print-pid >" + Quoted(pidFile))
                              .c_str()),
              0);
    pid_t bus = 0;
    std::ifstream(pidFile) >> bus;
    ASSERT_GT(bus, 0);

    fs::path tone = WriteTone(dir.path());
    fs::path wav = dir.path() / "played.wav";
    auto env = Headless(wav);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string());
    ProgramRun run = RunProgram({tone.string()}, env, dir.path(), dir.path());
    kill(bus, SIGTERM);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_NE(run.errors.find("vorlane: running as a lone instance (the session bus belongs to"),
              std::string::npos)
        << run.errors;
    auto played = ReadWav(wav);
    ASSERT_TRUE(played) << run.errors;
    EXPECT_EQ(played->data.size(), 1600u * 2);
}

}  // namespace
