// Channel calls given bad arguments, and outputs that cannot be opened: each gets its error
// code, and a person gets one `vorlane:` line where the setting or the server is at fault.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ChannelTestSupport.h"

using namespace channel_test;

namespace {

// Picks the lines that start with "vorlane: " out of captured stderr, so that what other libraries
// print there does not upset the counts in the tests. A last line without a newline is still
// taken, and empty text gives an empty list.
std::vector<std::string> vorlaneLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Searching backwards from position 0 can match only at the start, so a line with the
        // prefix further in is not counted.
        if (line.rfind("vorlane: ", 0) == 0)
            lines.push_back(line);
        // After an unterminated last line this is one past the text's size, which ends the loop.
        start = end + 1;
    }
    return lines;
}

TEST(ChannelArguments, NewChannelRejectsWhatItCannotMake) {
    setOutput("null,unpaced");
    SndChannelPtr chan = nullptr;
    EXPECT_EQ(SndNewChannel(nullptr, sampledSynth, 0, nullptr), paramErr);
    EXPECT_EQ(SndNewChannel(&chan, 1, 0, nullptr), badChannel);  // not the sampled synthesizer
    EXPECT_EQ(chan, nullptr);
    EXPECT_EQ(SndNewChannel(&chan, sampledSynth, 0x0300, nullptr), paramErr);  // compressed init
    EXPECT_EQ(chan, nullptr);
    // The address of a local variable stands in for a non-null pointer that did not come from
    // SndNewChannel. The call has to refuse it and leave the variable as it was.
    auto* caller = reinterpret_cast<SndChannelPtr>(&chan);
    chan = caller;  // memory of the caller's own is not taken
    EXPECT_EQ(SndNewChannel(&chan, sampledSynth, 0, nullptr), paramErr);
    EXPECT_EQ(chan, caller);
}

// A refused scheduled sound whose header asks for a callback still calls back, in its turn:
// a caller that waits for it would otherwise wait for ever.
TEST(ChannelArguments, CommandsThatCannotPlayAreRefusedAndTheChannelGoesOn) {
    auto wav = (scratchFolder() / "after.wav").string();
    setOutput("file:" + wav + ",unpaced");
    // The rate is unsigned 16.16 fixed point. 44100 << 16 is 2890137600, more than a signed 32-bit
    // integer holds, hence the u suffix.
    const Format f{2, 44100u << 16, 16};
    struct Case {
        // One way to spoil an otherwise good sound, with the error SndDoCommand must return and
        // whether a callback still comes. As each case starts from a fresh sound, a wrong result
        // points at that one change.
        const char* name;
        std::function<void(Sound&)> spoil;
        OSErr expected;
        bool callsBack;
    };
    // A callback is expected where the command is still a scheduled sound with a header whose
    // flags ask for one. Without a header, with the flags cleared or with another command there is
    // none. The rate case uses 0x8000, which is 0.5 Hz in 16.16 fixed point.
    const Case cases[] = {
        {"no header", [](Sound& s) { s.command.param2 = 0; }, paramErr, false},
        {"compressed", [](Sound& s) { s.header.u.cmpHeader.format = kIMACompression; }, badFormat,
         true},
        {"12-bit", [](Sound& s) { s.header.u.cmpHeader.sampleSize = 12; }, badFormat, true},
        {"no channels", [](Sound& s) { s.header.u.cmpHeader.numChannels = 0; }, badFormat, true},
        {"33 channels", [](Sound& s) { s.header.u.cmpHeader.numChannels = 33; }, badFormat, true},
        {"64 channels, no callback",
         [](Sound& s) {
             s.header.u.cmpHeader.numChannels = 64;
             s.header.flags = 0;
         },
         badFormat, false},
        {"rate below 1 Hz", [](Sound& s) { s.header.u.cmpHeader.sampleRate = 0x8000; }, badFormat,
         true},
        {"no samples", [](Sound& s) { s.header.u.cmpHeader.samplePtr = nullptr; }, paramErr, true},
        {"unknown encoding", [](Sound& s) { s.header.u.cmpHeader.encode = 0x42; }, badFormat, true},
        {"start time", [](Sound& s) { s.header.flags |= kScheduledSoundDoScheduled; }, paramErr,
         true},
        {"unknown command", [](Sound& s) { s.command.cmd = 9999; }, paramErr, false},
        {"buffer command", [](Sound& s) { s.command.cmd = bufferCmd; }, paramErr, false},
    };
    Recorder::get().reset();
    SndChannelPtr chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, Recorder::callBack), noErr);
    // The sounds have to outlive the loop: param2 of a command refers to the header inside its
    // Sound, and the channel's thread may call back after SndDoCommand has returned. Keeping them
    // all also keeps each param2 distinct, which the comparison of callbacks relies on.
    std::vector<std::unique_ptr<Sound>> sounds;
    std::vector<long> expectedCallBacks;
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        auto s = makeSound(f, 100, 1);
        c.spoil(*s);
        EXPECT_EQ(SndDoCommand(chan, &s->command, true), c.expected) << c.name;
        // param2 is read after the spoiling, so it is the value the callback will carry.
        if (c.callsBack)
            expectedCallBacks.push_back(param2(s->command));
        sounds.push_back(std::move(s));
    }
    EXPECT_EQ(SndDoCommand(chan, nullptr, true), paramErr);
    // A good sound after all the refused ones shows that the channel still works. Its callback has
    // to come last, and its samples have to be all that the file holds.
    auto good = makeSound(f, 100, 2);
    ASSERT_EQ(SndDoCommand(chan, &good->command, true), noErr);
    expectedCallBacks.push_back(param2(good->command));
    ASSERT_EQ(SndDisposeChannel(chan, false), noErr);
    // The capture ends only after the disposal, so a line printed while the channel was still
    // working through its queue is counted too.
    auto lines = vorlaneLines(::testing::internal::GetCapturedStderr());
    std::vector<long> calledBack;
    for (const auto& call : Recorder::get().snapshot())
        calledBack.push_back(param2(call.command));
    // Comparing whole lists checks the order of the callbacks as well as which sounds got one.
    EXPECT_EQ(calledBack, expectedCallBacks);
    EXPECT_EQ(lines.size(), 1u);  // said once for the channel, not once per sound
    EXPECT_EQ(decodeWav(wav, 16), good->samples);
}

TEST(ChannelArguments, CallsOnAChannelThatIsNotThereGetBadChannel) {
    setOutput("null,unpaced");
    SndCommand nothing{nullCmd, 0, 0};
    EXPECT_EQ(SndDoCommand(nullptr, &nothing, true), badChannel);
    EXPECT_EQ(SndDisposeChannel(nullptr, false), badChannel);
    SndChannelPtr chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, nullptr), noErr);
    // The channel is passed by value, so chan keeps its old value afterwards. The two calls below
    // hand in that stale pointer on purpose and must get badChannel, as a null one does.
    ASSERT_EQ(SndDisposeChannel(chan, false), noErr);
    EXPECT_EQ(SndDoCommand(chan, &nothing, true), badChannel);
    EXPECT_EQ(SndDisposeChannel(chan, false), badChannel);
}

// A channel disposed by one thread while another sends it commands: each command either finds
// the channel live or gets badChannel, and the dispose waits for no command.
TEST(ChannelArguments, ADisposeWhileAnotherThreadSendsCommands) {
    setOutput("null,unpaced");
    SndChannelPtr chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, nullptr), noErr);
    std::atomic<int> sent{0};
    std::atomic<bool> unexpected{false};
    // The thread reads chan by reference, which is fine because nothing assigns to it once the
    // thread has started. The expected way out of the loop is badChannel; any other error, a full
    // queue included, sets unexpected and the loop goes on.
    std::thread sender([&] {
        SndCommand nothing{nullCmd, 0, 0};
        // Bounds the loop, so that join returns even if badChannel never comes.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            OSErr got = SndDoCommand(chan, &nothing, true);
            if (got == badChannel)
                break;
            if (got != noErr)
                unexpected = true;
            ++sent;
        }
    });
    // Waits until 20 commands have gone through, so that the dispose falls in the middle of a
    // running stream of them and not before the sender has begun.
    while (sent < 20)
        std::this_thread::yield();
    EXPECT_EQ(SndDisposeChannel(chan, true), noErr);
    sender.join();
    EXPECT_FALSE(unexpected);
    EXPECT_EQ(SndDisposeChannel(chan, true), badChannel);
}

TEST(ChannelArguments, FileOutputCannotChangeFormatWithinOneFile) {
    auto wav = (scratchFolder() / "one.wav").string();
    setOutput("file:" + wav + ",unpaced");
    Recorder::get().reset();
    auto first = makeSound({2, 44100u << 16, 16}, 100, 1);
    // Differs from the first sound in channels, rate and sample size, while a WAV file has one
    // format for all its samples.
    auto other = makeSound({1, 8000u << 16, 8}, 100, 2);
    SndChannelPtr chan = nullptr;
    ASSERT_EQ(SndNewChannel(&chan, sampledSynth, 0, Recorder::callBack), noErr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SndDoCommand(chan, &first->command, true), noErr);
    EXPECT_EQ(SndDoCommand(chan, &other->command, true), noErr);
    // Both commands were accepted with noErr above, so the clash of formats is met later, when the
    // second sound's turn comes, and it is the dispose that reports it.
    OSErr err = SndDisposeChannel(chan, false);
    auto lines = vorlaneLines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(err, badFormat);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(wav), std::string::npos) << lines[0];
    // Both buffers are handed back, in order, so no caller waits for ever.
    EXPECT_EQ(Recorder::get().snapshot().size(), 2u);
    // The first sound is in the file whole and nothing of the second follows it.
    EXPECT_EQ(decodeWav(wav, 16), first->samples);
}

struct OutputFailureCase {
    const char* name;
    std::string setting;
    std::string pulseServer;  // empty: left as it is
    OSErr expected;
    std::string named;  // what the diagnostic line names
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const OutputFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputsThatCannotOpen : public ::testing::TestWithParam<OutputFailureCase> {};

TEST_P(OutputsThatCannotOpen, FailTheNewChannelWithOneDiagnosticLine) {
    const auto& c = GetParam();
    setOutput(c.setting);
    // Copied into a string because a later setenv may overwrite or free what getenv returned.
    // Unset and empty both become "", and both are restored as unset.
    std::string savedServer = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
    if (!c.pulseServer.empty())
        setenv("PULSE_SERVER", c.pulseServer.c_str(), 1);
    SndChannelPtr chan = nullptr;
    ::testing::internal::CaptureStderr();
    OSErr err = SndNewChannel(&chan, sampledSynth, 0, nullptr);
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    // The variable is put back before the first assertion. ASSERT_EQ leaves the test at once, and
    // a server left pointing nowhere would then spoil later tests in the same process.
    if (!c.pulseServer.empty()) {
        if (savedServer.empty())
            unsetenv("PULSE_SERVER");
        else
            setenv("PULSE_SERVER", savedServer.c_str(), 1);
    }
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(chan, nullptr);
    auto lines = vorlaneLines(stderrText);
    ASSERT_EQ(lines.size(), 1u) << stderrText;
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
}

// A setting that is itself wrong gives paramErr, while an output that is well named but cannot be
// opened gives noHardwareErr. The last case has an empty setting and expects the same as "pulse",
// which shows that pulse is the default. The names become parts of test names, so they keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, OutputsThatCannotOpen,
    ::testing::Values(OutputFailureCase{"file_without_path", "file", "", paramErr, "file:PATH"},
                      OutputFailureCase{"file_in_missing_folder", "file:/nonexistent-vorlane/x.wav",
                                        "", noHardwareErr, "/nonexistent-vorlane/x.wav"},
                      OutputFailureCase{"pulse_server_not_there", "pulse",
                                        "unix:/nonexistent-vorlane/pulse/native", noHardwareErr,
                                        "/nonexistent-vorlane/pulse/native"},
                      OutputFailureCase{"pulse_by_default", "",
                                        "unix:/nonexistent-vorlane/pulse/native", noHardwareErr,
                                        "/nonexistent-vorlane/pulse/native"}),
    [](const auto& info) { return std::string(info.param.name); });

// A name that no output has is said, and the default output is used instead: here a server
// that is not there, which says so in a line of its own.
TEST(OutputSetting, AnUnknownOutputIsNamedAndTheDefaultIsTried) {
    setOutput("speaker");
    std::string savedServer = getenv("PULSE_SERVER") ? getenv("PULSE_SERVER") : "";
    // Pointing at a server that does not exist gives the same result on machines with and without
    // a running one.
    setenv("PULSE_SERVER", "unix:/nonexistent-vorlane/pulse/native", 1);
    SndChannelPtr chan = nullptr;
    ::testing::internal::CaptureStderr();
    OSErr err = SndNewChannel(&chan, sampledSynth, 0, nullptr);
    std::string stderrText = ::testing::internal::GetCapturedStderr();
    if (savedServer.empty())
        unsetenv("PULSE_SERVER");
    else
        setenv("PULSE_SERVER", savedServer.c_str(), 1);
    EXPECT_EQ(err, noHardwareErr);
    EXPECT_EQ(chan, nullptr);
    auto lines = vorlaneLines(stderrText);
    // The order matters: first the line about the setting, then the one from the default output
    // that failed to open. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 2u) << stderrText;
    EXPECT_NE(lines[0].find("VORLANE_SOUND_OUTPUT=speaker is not known"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("using pulse"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("/nonexistent-vorlane/pulse/native"), std::string::npos) << lines[1];
}

}  // namespace
