// The platform's one writer of diagnostics: every line a person may need goes to standard
// error as "vorlane: TEXT", whole, in as few writes as the descriptor takes (one on a terminal
// or pipe), so that lines of several threads never mix.
// Names that come from outside (file names, URIs) are made printable first, so that a name
// cannot forge a line of its own or send a terminal control sequence.
//
// A file that does not play is reported with one of the plain reasons below, once per file;
// whoever shows the state (the terminal's status line, the menu bar, the exit status) learns
// of it through the listener.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlane::diag {

// Why a file did not play, in the words a person reads.
enum class Reason {
    kNoSuchFile,
    kPermissionDenied,
    kIsFolder,
    kEmptyFile,
    kNotSound,
    kOnlyLocal,
    kHoldsNoSound,
    kTooManyChannels,
    kCannotDecode,
    kNoSoundOutput,
    kOutOfMemory,
    kUnreadable,
    kTooManyLinks,
    kNameTooLong,
    kTooManyOpenFiles,
    kOutputFull,
    kOutputNotWritten,
};
std::string_view ReasonText(Reason reason);

// The reason an error of the system (an errno) gives for a file that cannot be reached or
// read; kUnreadable for any other.
Reason ReasonFromErrno(int error);

// One character of UTF-8 text at text[at]: its code point and its length in bytes; a length
// of 0 where no valid sequence starts there (a stray byte, a sequence cut short, an overlong
// form, a surrogate, beyond U+10FFFF). The one decoder of the names the platform shows.
struct Utf8Char {
    char32_t codePoint;
    size_t length;
};
Utf8Char DecodeUtf8(std::string_view text, size_t at);

// Control characters, C1 controls, invalid UTF-8 and the backslash are written as escapes
// (\n, \t, \x1b, \\), the way `ls -b` shows names, and so are the bidirectional controls and
// zero-width characters (\u202e, \u200b), which change what a terminal shows without being
// seen; everything else passes unchanged.
std::string Printable(std::string_view text);

// A four-character code as its four characters ('?' for one that is not printable ASCII).
std::string FourCharText(uint32_t code);
// A name as it is shown outside the terminal (the window's title, the menu bar, the media
// controls, the sound server's list of streams): valid UTF-8, with every control character,
// bidirectional control and zero-width character replaced by U+FFFD, so that nothing another
// program writes out of it acts on a terminal or reorders what is shown.
std::string Publishable(std::string_view text);

// The last part of a path, as the file manager shows it.
std::string DisplayName(std::string_view path);

// Writes text to fd whole, in as few writes as the descriptor takes (one for a line on a
// terminal or pipe), going on after an interrupted write.
void WriteWhole(int fd, std::string_view text);

// "vorlane: TEXT" on standard error. TEXT is the platform's own wording; escape outside
// names with Printable before putting them in.
void Line(std::string_view text);
// The same, formatted as printf does; %s arguments that hold outside names go through
// Printable first.
void Linef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The verbose output (`vorlane -v`, or VORLANE_VERBOSE=1 in the environment): one line per
// decision taken for a file, "vorlane: [STAGE] TEXT", so that someone finding out why a file
// plays wrong reads what was found and chosen in the order it happened. STAGE is a short word
// for the manager that decided ("file", "carrier", "resource", "movie", "decoder",
// "converter", "output"). Off by default; Verbose costs one atomic load while off.
bool VerboseOn();
void SetVerbose(bool on);
void Verbose(std::string_view stage, std::string_view text);
void Verbosef(const char* stage, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "vorlane: PATH: DETAIL" for a file that is damaged or read only in part but may still play.
void FileNote(std::string_view path, std::string_view detail);

// The same, once for the file begun last: a note already written for it is not written again
// (a damaged carrier that the File Manager and the movie toolbox each come upon).
void FileNoteOnce(std::string_view path, std::string_view detail);

// A file that does not play: "vorlane: PATH: REASON" (with DETAIL after the reason when
// given). Reported once: a second report for the same path, before another file is begun, is
// dropped, so the first and most precise reason is the one the user reads.
void FileFailed(std::string_view path, Reason reason, std::string_view detail = {});

// The program begins work on a file (its Finder information is asked for): the next failure
// reported belongs to it.
void BeginFile(std::string_view path);

// The path of the file last begun (or given to FileFailed); empty before any.
std::string CurrentFile();

// True once a failure has been reported for the file last begun (or given to FileFailed).
bool CurrentFileFailed();
// True once any file failed in this process.
bool AnyFileFailed();

struct Failure {
    std::string path;
    Reason reason;
    std::string text;  // the reason's words, with the detail when there is one
};
// Listeners are called after each FileFailed that is written (on the reporting thread), for
// the displays of the state.
void AddFailureListener(std::function<void(const Failure&)> listener);

// A display that shares standard error with the lines (the terminal's status line). Each line
// is written as before() + the line, then after() is called; both under the display's own
// lock, so the display can take itself off the screen and put itself back around the line.
struct SharedTerminal {
    std::string (*before)();
    void (*after)();
};
void ShareTerminal(const SharedTerminal* display);

// Test hook: forget what has been reported.
void ResetForTest();

}  // namespace vorlane::diag
