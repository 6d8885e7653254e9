// The launch of a program's process, seen from outside: the command line becomes the first
// Apple event, quit signals, one instance per session bus, ExitToShell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "Child.h"

namespace fs = std::filesystem;

namespace {

int ExitCode(std::optional<int> status) {
    if (!status)
        return -1000;  // did not end in time
    if (WIFSIGNALED(*status))
        return -WTERMSIG(*status);
    return WEXITSTATUS(*status);
}

class Launch : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vl-launch-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
        for (const char* name : {"a.wav", "b.aiff"})
            std::ofstream(dir_ / name) << "x";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // No display, no session bus, headless: nothing of the machine's own desktop is reached.
    Child::Env Alone() const {
        return {{"VORLANE_UI", "headless"},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"DBUS_SESSION_BUS_ADDRESS", ""},
                {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
                {"PROBE_HOLD", ""}};
    }

    std::string Path(const char* name) const { return (dir_ / name).string(); }

    // Sends SIGTERM and expects the quit event, then a clean end with the output flushed and
    // the status a shell gives a program ended by SIGTERM.
    static void QuitBySignal(Child& c) {
        c.Signal(SIGTERM);
        EXPECT_TRUE(c.WaitForLine("quit"));
        EXPECT_EQ(ExitCode(c.Wait()), 128 + SIGTERM);
        EXPECT_NE(c.RestOfOutput().find("end"), std::string::npos) << "ExitToShell flushes stdout";
    }

    // A headless launch with files has no menu to quit from: it ends once they have played.
    static void EndsByItself(Child& c) {
        EXPECT_EQ(c.NextLine(), "quit");
        EXPECT_EQ(ExitCode(c.Wait()), 0);
        EXPECT_EQ(c.RestOfOutput(), "end") << "ExitToShell flushes stdout";
    }

    fs::path dir_;
};

TEST_F(Launch, WithoutFilesTheFirstEventOpensTheApplication) {
    Child c(SHELL_PROBE, {"--wait"}, Alone());
    ASSERT_EQ(c.NextLine(), "oapp");
    QuitBySignal(c);
    EXPECT_EQ(c.Stderr(), "");
}

// A script or a cron job that gives no files (standard input not a terminal) is not left
// waiting: usage and status 2 at once, whether a display is named or not.
TEST_F(Launch, WithoutFilesNorATerminalItPrintsTheUsageAndEnds) {
    for (const char* display : {"", ":97"}) {
        auto env = Alone();
        env["VORLANE_UI"] = "auto";
        env["DISPLAY"] = display;
        Child c(SHELL_PROBE, {}, env);
        EXPECT_EQ(ExitCode(c.Wait()), 2) << display;
        EXPECT_EQ(c.RestOfOutput(), "") << "no event was handled";
        EXPECT_TRUE(c.Stderr().starts_with("vorlane: no files given\nUsage: vorlane "))
            << c.Stderr();
    }
}

TEST_F(Launch, FilesOnTheCommandLineBecomeOneOpenDocumentsEventInOrder) {
    std::ofstream(dir_ / "rel.wav") << "x";
    Child c(SHELL_PROBE,
            {Path("b.aiff"), "rel.wav", Path("missing.wav"), "/no/such/dir/x.wav", Path("a.wav")},
            Alone(), dir_.string());
    EXPECT_EQ(c.NextLine(), "odoc 5");
    EXPECT_EQ(c.NextLine(), "item 1 " + Path("b.aiff"));
    EXPECT_EQ(c.NextLine(), "item 2 " + Path("rel.wav"));
    EXPECT_EQ(c.NextLine(), "item 3 " + Path("missing.wav"));
    EXPECT_EQ(c.NextLine(), "item 4 error -1700");
    EXPECT_EQ(c.NextLine(), "item 5 " + Path("a.wav"));
    EndsByItself(c);
}

TEST_F(Launch, AQuitSignalHoldsTheButtonDownThenQuits) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        auto env = Alone();
        env["PROBE_HOLD"] = "button";
        Child c(SHELL_PROBE, {Path("a.wav")}, env);
        ASSERT_TRUE(c.WaitForLine("item 1 " + Path("a.wav"))) << sig;
        c.Signal(sig);
        // The open-documents handler sees the button, returns, and the quit event follows.
        EXPECT_EQ(c.NextLine(), "button down") << sig;
        EXPECT_TRUE(c.WaitForLine("quit")) << sig;
        EXPECT_EQ(ExitCode(c.Wait()), 128 + sig) << sig;
    }
}

TEST_F(Launch, ASecondSignalEndsTheProcessAtOnce) {
    auto env = Alone();
    env["PROBE_HOLD"] = "stuck";
    Child c(SHELL_PROBE, {Path("a.wav")}, env);
    ASSERT_TRUE(c.WaitForLine("item 1 " + Path("a.wav")));
    c.Signal(SIGTERM);
    ASSERT_EQ(c.NextLine(), "button down");
    c.Signal(SIGINT);
    EXPECT_EQ(ExitCode(c.Wait()), -SIGINT);
}

TEST_F(Launch, WithoutASessionBusEveryLaunchRunsAloneQuietly) {
    Child first(SHELL_PROBE, {Path("a.wav")}, Alone());
    ASSERT_TRUE(first.WaitForLine("item 1 " + Path("a.wav")));
    Child second(SHELL_PROBE, {Path("b.aiff")}, Alone());
    EXPECT_EQ(second.NextLine(), "odoc 1");
    EXPECT_EQ(second.NextLine(), "item 1 " + Path("b.aiff"));
    EndsByItself(first);
    EndsByItself(second);
    EXPECT_EQ(first.Stderr(), "");
    EXPECT_EQ(second.Stderr(), "");
}

// A private session bus per test, so that no other program's instance answers.
class SingleInstance : public Launch {
  protected:
    void SetUp() override {
        if (!std::getenv("VORLANE_SERVICES"))
            GTEST_SKIP() << "needs scripts/with-services.sh";
        Launch::SetUp();
        const std::string address = "unix:path=" + (dir_ / "bus").string();
        bus_ = std::make_unique<Child>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + address,
                                     "--print-address"},
            Child::Env{});
        auto printed = bus_->NextLine();
        ASSERT_TRUE(printed) << bus_->Stderr();
        address_ = *printed;
    }
    void TearDown() override {
        if (bus_) {
            bus_->Signal(SIGTERM);
            bus_->Wait();
        }
        Launch::TearDown();
    }

    Child::Env OnBus() const {
        auto env = Alone();
        env["DBUS_SESSION_BUS_ADDRESS"] = address_;
        return env;
    }

    void ActivateQuitAction() {
        Child call(
            "/usr/bin/gdbus",
            {"call", "--session", "--dest", "org.vorlane.Vorlane", "--object-path",
             "/org/vorlane/Vorlane", "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"},
            OnBus());
        EXPECT_EQ(ExitCode(call.Wait()), 0) << call.Stderr();
    }

    std::unique_ptr<Child> bus_;
    std::string address_;
};

TEST_F(SingleInstance, ASecondLaunchHandsItsFilesToTheFirstAndEnds) {
    Child first(SHELL_PROBE, {"--wait"}, OnBus());
    ASSERT_EQ(first.NextLine(), "oapp");
    Child second(SHELL_PROBE, {"a.wav", Path("b.aiff")}, OnBus(), dir_.string());
    EXPECT_EQ(ExitCode(second.Wait()), 0) << second.Stderr();
    EXPECT_EQ(second.RestOfOutput(), "") << "the second launch runs no event loop";
    EXPECT_EQ(second.Stderr(), "");
    EXPECT_EQ(first.NextLine(), "odoc 2");
    EXPECT_EQ(first.NextLine(), "item 1 " + Path("a.wav"));
    EXPECT_EQ(first.NextLine(), "item 2 " + Path("b.aiff"));

    // A launch without files changes nothing in the running instance.
    Child third(SHELL_PROBE, {"--wait"}, OnBus());
    EXPECT_EQ(ExitCode(third.Wait()), 0);

    ActivateQuitAction();
    EXPECT_EQ(first.NextLine(), "quit");
    EXPECT_EQ(ExitCode(first.Wait()), 0);
    EXPECT_EQ(first.Stderr(), "");
}

TEST_F(SingleInstance, FilesHandedOverDuringPlaybackWaitForItsEnd) {
    auto env = OnBus();
    const std::string release = Path("release");
    env["PROBE_HOLD"] = "file:" + release;
    Child first(SHELL_PROBE, {Path("a.wav")}, env);
    ASSERT_TRUE(first.WaitForLine("holding"));
    Child second(SHELL_PROBE, {Path("b.aiff")}, OnBus());
    EXPECT_EQ(ExitCode(second.Wait()), 0) << second.Stderr();
    std::ofstream(release) << "";
    EXPECT_EQ(first.NextLine(), "released");
    EXPECT_EQ(first.NextLine(), "odoc 1");
    EXPECT_EQ(first.NextLine(), "item 1 " + Path("b.aiff"));
    // Its own file and the one handed over played: nothing is left, so it ends.
    EXPECT_EQ(first.NextLine(), "holding");
    EXPECT_EQ(first.NextLine(), "released");
    EndsByItself(first);
    // The name is free again: the next launch is an instance of its own.
    Child third(SHELL_PROBE, {Path("a.wav")}, OnBus());
    EXPECT_EQ(third.NextLine(), "odoc 1");
    EXPECT_EQ(third.NextLine(), "item 1 " + Path("a.wav"));
    EndsByItself(third);
}

// The running instance answers on a thread of its own: a launch is not held up while the program
// is busy for seconds without a platform call (a playback waiting for a long buffer).
TEST_F(SingleInstance, ALaunchIsAnsweredWhileTheRunningInstanceIsBusy) {
    auto env = OnBus();
    env["PROBE_HOLD"] = "busy:2000";
    Child first(SHELL_PROBE, {Path("a.wav")}, env);
    ASSERT_TRUE(first.WaitForLine("item 1 " + Path("a.wav")));
    Child second(SHELL_PROBE, {Path("b.aiff")}, OnBus());
    EXPECT_EQ(ExitCode(second.Wait(std::chrono::seconds(1))), 0) << second.Stderr();
    EXPECT_EQ(first.NextLine(), "odoc 1");
    EXPECT_EQ(first.NextLine(), "item 1 " + Path("b.aiff"));
    EndsByItself(first);
}

// Launches in a row, each while a headless instance plays, is about to leave or has just left:
// every file is played by exactly one instance, and every launch that hands its file over ends
// cleanly. Each launch's outcome is waited for (bounded), so a slow machine slows the test down
// rather than failing it.
TEST_F(SingleInstance, NoFileOfManyLaunchesInARowIsLostUnderLoad) {
    constexpr auto kOutcome = std::chrono::seconds(30);
    auto env = OnBus();
    env["PROBE_HOLD"] = "busy:100";
    std::minstd_rand gaps(15);  // the same spread of gaps on every run
    std::vector<std::unique_ptr<Child>> instances;
    std::vector<std::string> launched;
    for (int i = 0; i < 100; ++i) {
        const std::string file = Path("a.wav") + "." + std::to_string(i);
        std::ofstream(file) << "x";
        launched.push_back(file);
        auto launch = std::make_unique<Child>(SHELL_PROBE, std::vector<std::string>{file}, env);
        // Either it is the instance now and opens it, or it hands the file over and ends with
        // its output closed and nothing said.
        if (auto line = launch->NextLine(kOutcome)) {
            EXPECT_EQ(*line, "odoc 1") << i;
            instances.push_back(std::move(launch));
        } else {
            EXPECT_EQ(ExitCode(launch->Wait(kOutcome)), 0) << i << launch->Stderr();
            EXPECT_EQ(launch->Stderr(), "") << i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(gaps() % 150));
    }
    // How many launches found no instance to hand over to (shown in the test's XML report).
    RecordProperty("instances", static_cast<int>(instances.size()));
    std::map<std::string, int> played;
    for (auto& instance : instances) {
        while (auto line = instance->NextLine()) {
            if (line->rfind("item 1 ", 0) == 0)
                ++played[line->substr(7)];
        }
        EXPECT_EQ(ExitCode(instance->Wait()), 0) << instance->Stderr();
    }
    for (const std::string& file : launched)
        EXPECT_EQ(played[file], 1) << file;
}

TEST_F(SingleInstance, TheQuitActionDuringPlaybackHoldsTheButtonDown) {
    auto env = OnBus();
    env["PROBE_HOLD"] = "button";
    Child first(SHELL_PROBE, {Path("a.wav")}, env);
    ASSERT_TRUE(first.WaitForLine("item 1 " + Path("a.wav")));
    ActivateQuitAction();
    EXPECT_EQ(first.NextLine(), "button down");
    EXPECT_TRUE(first.WaitForLine("quit"));
    EXPECT_EQ(ExitCode(first.Wait()), 0);
}

TEST_F(SingleInstance, TheEndOfTheSessionBusQuits) {
    Child first(SHELL_PROBE, {"--wait"}, OnBus());
    ASSERT_EQ(first.NextLine(), "oapp");
    bus_->Signal(SIGTERM);
    ASSERT_TRUE(bus_->Wait());
    EXPECT_TRUE(first.WaitForLine("quit"));
    EXPECT_EQ(ExitCode(first.Wait()), 0);
}

}  // namespace
