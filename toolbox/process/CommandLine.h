// What the command line asks for: files to play, or one of the options that end the process
// before anything plays.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vorlane::process {

struct CommandLine {
    enum class Action { kPlay, kHelp, kVersion, kUsageError };
    Action action = Action::kPlay;
    // The files, in order: "file:" URLs of local files become their paths, "-" before "--"
    // stands for standard input (/dev/stdin); any other argument is kept as given.
    std::vector<std::string> files;
    // -v or --verbose: say what is decided for each file.
    bool verbose = false;
    // --wait: without files, show the menu bar or wait headless for files handed over (the
    // desktop's launcher and D-Bus activation); with files, wait for more once they have played.
    bool wait = false;
    // For a usage error: the line that says what is wrong.
    std::string error;
};

// Reads the arguments after the program's name. "--" ends the options; before it "-h" and
// "--help", "--version", "-v", "--verbose" and "--wait" are known and any other argument that
// starts with "-" (but "-" alone) is a usage error.
CommandLine ParseCommandLine(std::span<const std::string> args);

// The usage text (for --help): what is played, the options, how to stop and quit, the
// settings, the exit statuses.
std::string UsageText();

// "vorlane 0.1.0".
std::string VersionText();

}  // namespace vorlane::process
