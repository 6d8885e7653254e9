// The command line's options and the usage text.
#include "process/CommandLine.h"

#include "apple_events/AEPlatform.h"
#include "diagnostics/Diagnostics.h"

namespace vorlane::process {

// Turns the program's arguments into one CommandLine value in a single left-to-right pass, and
// supplies the texts printed for help and version. Parsing prints nothing and ends nothing: Launch
// reads the result, and AnswerTheCommandLine acts on its action and error. CommandLineFiles parses
// the same arguments again just for the files, so the result must depend on the arguments alone. A
// file name is not checked for existence here.
CommandLine ParseCommandLine(std::span<const std::string> args) {
    CommandLine line;
    // Stays true until the first "--"; from then on just the last two branches can match. {"-v",
    // "--", "-v"} gives verbose and one file named "-v".
    bool options = true;
    for (const std::string& arg : args) {
        // Tested before the general "-" branch, which would call it unknown. A second "--" finds
        // options false and is kept as a file.
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            line.action = CommandLine::Action::kHelp;
            // Later arguments are not looked at, so the first deciding one wins: "--help --bad"
            // shows the help, "--bad --help" is a usage error.
            return line;
        } else if (options && arg == "--version") {
            line.action = CommandLine::Action::kVersion;
            return line;
        } else if (options && (arg == "-v" || arg == "--verbose")) {
            // The scan goes on, so this may also follow the files, as in "a.wav -v".
            line.verbose = true;
        } else if (options && arg == "--wait") {
            line.wait = true;
        } else if (options && arg == "-") {
            line.files.emplace_back("/dev/stdin");
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // The size test lets an empty argument through to the last branch, where it is kept as
            // an empty file name.
            line.action = CommandLine::Action::kUsageError;
            line.error = "unknown option " + diag::Printable(arg) +
                         " (vorlane --help lists the options; put -- before a file whose name "
                         "starts with -)";
            return line;
        } else if (auto path = ae::PathFromFileURL(arg); path && arg.starts_with("file:")) {
            // Not tied to options, so a URL after "--" is converted too; one that yields no path
            // is kept as typed below.
            line.files.push_back(*path);
        } else {
            line.files.push_back(arg);
        }
    }
    // An empty file list is no error here: the caller weighs it against wait and the terminal.
    return line;
}

// Ends with a newline of its own, so callers write it as it is, to standard output for --help and
// to standard error when no files are given.
std::string UsageText() {
    // A raw literal, printed with its line breaks and spacing as they stand here. Nothing ties it
    // to ParseCommandLine, so an option added there must be added here by hand.
    return R"(Usage: vorlane [OPTION]... [--] FILE...
Plays the sound files one after another (WAV, AIFF, MP3, AAC, FLAC, Ogg Vorbis, Opus,
QuickTime sound, classic Macintosh sound files), then exits. Started from a terminal or
without a display it plays in the terminal; typed in a terminal on a desktop without files it
shows its menu bar. Without files and without a terminal it prints this text and exits with 2,
unless --wait is given. A file that cannot be played is named with the reason, and the files
after it are not played. When Vorlane runs already, the files are handed to it.

Options:
  -h, --help     show this text and exit
  -v, --verbose  say what is decided for each file: where its sound was found, how it
                 is read, decoded and played (also VORLANE_VERBOSE=1)
      --version  show the version and exit
      --wait     keep running to take files: without files, show the menu bar on a display
                 or wait headless for files handed over by later launches and the media
                 controls (the desktop's launcher and D-Bus activation use it); with files,
                 wait for more once they have played
  --             end of the options: every argument after it is a file
  -              standard input, when it is a file (vorlane - < a.wav)

Stopping and quitting:
  Ctrl-C, SIGTERM or SIGHUP quit (a second one ends the program at once).
  In the menu bar: a press on the menus or the status stops the file playing; Ctrl+Q,
  File > Quit or closing the window quits.
  From the desktop's media controls (playerctl -p vorlane): next stops the file playing,
  stop stops it and the rest of the files opened with it.

Settings (environment variables):
  VORLANE_SOUND_OUTPUT   pulse (default), file:PATH[,unpaced], null[,unpaced]
  VORLANE_UI             auto (default: the menu bar on a display, headless for files
                         given from a terminal), gtk, headless
  VORLANE_MENU_LAYOUT    classic (default), aqua
  VORLANE_RESOURCE_FILE  the application's resource file to use
  VORLANE_MODULE_DIR     where to look first for the GTK interface module
  VORLANE_DECODER        unset (default): FLAC, MP3, Vorbis and Opus through their own
                         libraries, the rest through libavcodec; libav: libavcodec for all
  VORLANE_HEAP_LIMIT     bytes the Memory Manager may hand out (K, M or G suffix)
  VORLANE_VERBOSE        1: the same as -v

Exit status: 0 every file played (to its end or until stopped); 1 a file could not be
played, or no sound output, or the start failed; 2 a usage error; 128+N a quit by signal N
(130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
)";
}

// Has no newline at its end; the --version branch in Launch.cpp adds it.
std::string VersionText() {
    // The two are joined at compile time, so VORLANE_VERSION must be defined as a string literal.
    return "vorlane " VORLANE_VERSION;
}

}  // namespace vorlane::process
