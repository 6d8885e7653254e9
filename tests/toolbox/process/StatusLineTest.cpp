// The status line's text and the command line's reading, without a terminal.
#include <gtest/gtest.h>

#include "process/CommandLine.h"
#include "process/StatusLine.h"

namespace {

using vorlane::nowplaying::State;
using vorlane::process::CommandLine;
using vorlane::process::ParseCommandLine;
using vorlane::process::StatusText;

State Playing(std::string name, double elapsed, double total) {
    State state;
    state.displayName = std::move(name);
    state.playing = true;
    state.elapsedSeconds = elapsed;
    state.totalSeconds = total;
    return state;
}

TEST(StatusLine, ShowsNameElapsedAndTotal) {
    EXPECT_EQ(StatusText(Playing("Chord 16", 3.9, 12.2), 80), "Chord 16   0:03 / 0:12");
    EXPECT_EQ(StatusText(Playing("long", 3725, 7322), 80), "long   1:02:05 / 2:02:02");
    EXPECT_EQ(StatusText(Playing("unknown length", 61, 0), 80), "unknown length   1:01");
}

TEST(StatusLine, EscapesAndShortensTheNameToTheWidth) {
    EXPECT_EQ(StatusText(Playing("bad\nvorlane: forged\x1b[2J", 0, 1), 80),
              "bad\\nvorlane: forged\\x1b[2J   0:00 / 0:01");
    // 20 columns leave 19: "0:00 / 0:01" and three spaces take 14, the name gets 5.
    EXPECT_EQ(StatusText(Playing("abcdefghij", 0, 1), 20), "ab...   0:00 / 0:01");
    // Characters, not bytes, are counted, and none is cut in half.
    EXPECT_EQ(StatusText(Playing("\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9", 0, 1), 20),
              "\xc3\xa9t...   0:00 / 0:01");
    EXPECT_EQ(StatusText(Playing("x", 0, 1), 1), "   0:00 / 0:01");
}

TEST(CommandLineOptions, AreReadUntilTheDoubleDash) {
    struct Case {
        std::vector<std::string> args;
        CommandLine::Action action;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{"a.wav", "b.wav"}, CommandLine::Action::kPlay, {"a.wav", "b.wav"}},
        {{"a.wav", "--help"}, CommandLine::Action::kHelp, {}},
        {{"-h"}, CommandLine::Action::kHelp, {}},
        {{"--version"}, CommandLine::Action::kVersion, {}},
        {{"-x", "a.wav"}, CommandLine::Action::kUsageError, {}},
        {{"--", "-x", "--help", "-"}, CommandLine::Action::kPlay, {"-x", "--help", "-"}},
        {{"-"}, CommandLine::Action::kPlay, {"/dev/stdin"}},
        {{"file:///tmp/a%20b.wav", "file://localhost/c.wav", "file://host/d.wav"},
         CommandLine::Action::kPlay,
         {"/tmp/a b.wav", "/c.wav", "file://host/d.wav"}},
        {{"http://h/a.wav"}, CommandLine::Action::kPlay, {"http://h/a.wav"}},
    };
    for (const Case& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.action, c.action) << c.args[0];
        if (line.action == CommandLine::Action::kPlay) {
            EXPECT_EQ(line.files, c.files) << c.args[0];
        }
    }
    EXPECT_TRUE(ParseCommandLine(std::vector<std::string>{"-v", "a.wav"}).verbose);
    EXPECT_TRUE(ParseCommandLine(std::vector<std::string>{"--verbose"}).verbose);
    EXPECT_FALSE(ParseCommandLine(std::vector<std::string>{"--", "-v"}).verbose);
    EXPECT_EQ(ParseCommandLine(std::vector<std::string>{"-\x1b"})
                  .error.rfind("unknown option -\\x1b (", 0),
              0u);
}

}  // namespace
