// The status line's text and the command line's reading, without a terminal.
#include <gtest/gtest.h>

#include "process/CommandLine.h"
#include "process/StatusLine.h"
#include "process/TerminalColumns.h"

namespace {

using vorlane::nowplaying::State;
using vorlane::process::CommandLine;
using vorlane::process::FitColumns;
using vorlane::process::ParseCommandLine;
using vorlane::process::StatusText;
using vorlane::process::TextColumns;

State Playing(std::string name, double elapsed, double total) {
    State state;
    state.displayName = std::move(name);
    state.playing = true;
    state.elapsedSeconds = elapsed;
    state.totalSeconds = total;
    return state;
}

TEST(StatusLine, ShowsNameElapsedAndTotal) {
    // Fractions of a second are cut off, not rounded: 3.9 shows as 0:03.
    EXPECT_EQ(StatusText(Playing("Chord 16", 3.9, 12.2), 80), "Chord 16   0:03 / 0:12");
    // 3725 is 3600 + 2 * 60 + 5, so from one hour on the minutes get two digits.
    EXPECT_EQ(StatusText(Playing("long", 3725, 7322), 80), "long   1:02:05 / 2:02:02");
    // A total of 0 stands for an unknown length, and only the elapsed time is shown.
    EXPECT_EQ(StatusText(Playing("unknown length", 61, 0), 80), "unknown length   1:01");
}

TEST(StatusLine, EscapesAndShortensTheNameInItsMiddleToTheWidth) {
    EXPECT_EQ(StatusText(Playing("bad\nvorlane: forged\x1b[2J", 0, 1), 80),
              "bad\\nvorlane: forged\\x1b[2J   0:00 / 0:01");
    // 20 columns leave 19: "0:00 / 0:01" and three spaces take 14, the name gets 5.
    EXPECT_EQ(StatusText(Playing("abcdefghij", 0, 1), 20), "ab\u2026ij   0:00 / 0:01");
    // Without a column for the name, the times alone, fitted to the width.
    EXPECT_EQ(StatusText(Playing("x", 0, 1), 15), "0:00 / 0:01");
    EXPECT_EQ(StatusText(Playing("x", 0, 1), 8), "0:0\u2026:01");
    EXPECT_EQ(StatusText(Playing("x", 0, 1), 1), "");
}

TEST(TerminalColumns, CountsWhatATerminalDraws) {
    struct Case {
        const char* text;
        size_t columns;
    };
    const Case cases[] = {
        {"abc", 3},
        {"\xc3\xa9t\xc3\xa9", 3},                 // precomposed
        {"e\xcc\x81te\xcc\x81", 3},               // combining acute accents take none
        {"\xe6\x97\xa5\xe6\x9c\xac", 4},          // CJK: two each
        {"\xef\xbc\xa1", 2},                      // fullwidth A
        {"\xf0\x9f\x8e\xb5", 2},                  // an emoji
        {"\xe2\x99\xab\xef\xb8\x8f", 2},          // a narrow sign asked to be a picture
        {"\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5", 4},  // a flag's two letters
        {"a\xe2\x80\x8b"
         "b",
         2},                                          // a zero-width space
        {"\xed\x95\x9c", 2},                          // a Hangul syllable
        {"\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", 2},  // the same of jamo
        {"\xff\xfe"
         "ab",
         4},  // bytes of no character: one each
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextColumns(c.text), c.columns) << c.text;
}

TEST(TerminalColumns, FitsANameInItsMiddleWithoutSplittingACharacter) {
    struct Case {
        std::string text;
        size_t columns;
        std::string fitted;
    };
    const std::string cjk = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // three wide
    const Case cases[] = {
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghij", 9, "abcd\u2026ghij"},
        {"abcdefghij", 2, "a\u2026"},
        {"abcdefghij", 1, "\u2026"},
        {"abcdefghij", 0, ""},
        // Whole characters only; what a wide one at the cut leaves goes to the end.
        {cjk + "x", 5, "\xe6\x97\xa5\u2026x"},
        {"x" + cjk, 4, "x\u2026\xe8\xaa\x9e"},
        // Marks stay with their character, on either side of the cut.
        {"ae\xcc\x81"
         "bcde\xcc\x81"
         "f",
         5,
         "ae\xcc\x81\u2026e\xcc\x81"
         "f"},
    };
    for (const Case& c : cases) {
        const std::string fitted = FitColumns(c.text, c.columns);
        EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.columns;
        EXPECT_LE(TextColumns(fitted), c.columns) << c.text;
    }
}

TEST(StatusLine, FitsWideNamesInColumnsNotCharacters) {
    // 38 CJK characters take 76 columns: with the times, more than 79.
    std::string name;
    for (int i = 0; i < 38; ++i)
        name += "\xe6\x97\xa5";
    const std::string line = StatusText(Playing(name + ".wav", 3, 3), 80);
    EXPECT_LE(TextColumns(line), 79u);
    EXPECT_GE(TextColumns(line), 78u);  // no more than one column lost to a wide character
    EXPECT_NE(line.find("\u2026"), std::string::npos);
    EXPECT_TRUE(line.ends_with(".wav   0:03 / 0:03")) << line;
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
