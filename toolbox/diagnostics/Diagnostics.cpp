// The diagnostic lines and the record of which files failed.
#include "diagnostics/Diagnostics.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace vorlane::diag {
namespace {

// One lock guards every field. The path, its failed flag and its notes describe a single file and
// are reset together whenever another path takes over; anyFailed and the listeners carry on from
// file to file.
struct State {
    std::mutex lock;
    std::string currentPath;
    bool currentFailed = false;
    std::vector<std::string> currentNotes;  // the notes written for the current file
    bool anyFailed = false;
    std::vector<std::function<void(const Failure&)>> listeners;
};

State& Shared() {
    // Never destroyed: threads and exit handlers may still report while the process ends.
    static State* state = new State;
    return *state;
}

}  // namespace

// Goes on from wherever a short write stopped: if 4 of 10 bytes are taken, the next call offers
// the 6 from offset 4.
void WriteWhole(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of zero ends the loop too, so a descriptor that takes nothing cannot keep it
        // spinning. The rest of the text is dropped and the caller is not told.
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

std::string_view ReasonText(Reason reason) {
    switch (reason) {
        case Reason::kNoSuchFile:
            return "no such file";
        case Reason::kPermissionDenied:
            return "permission denied";
        case Reason::kIsFolder:
            return "is a folder";
        case Reason::kEmptyFile:
            return "empty file";
        case Reason::kNotSound:
            return "not a sound file or movie";
        case Reason::kOnlyLocal:
            return "only local files can be played";
        case Reason::kHoldsNoSound:
            return "holds no sound";
        case Reason::kTooManyChannels:
            return "too many channels";
        case Reason::kCannotDecode:
            return "its sound cannot be decoded";
        case Reason::kNoSoundOutput:
            return "no sound output";
        case Reason::kOutOfMemory:
            return "not enough memory";
        case Reason::kUnreadable:
            return "cannot be read";
        case Reason::kTooManyLinks:
            return "too many symbolic links";
        case Reason::kNameTooLong:
            return "name too long";
        case Reason::kTooManyOpenFiles:
            return "too many open files";
        case Reason::kOutputFull:
            return "the output could not be written: no space left";
        case Reason::kOutputNotWritten:
            return "the output could not be written";
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // still warn when a new Reason lacks its words.
    return "cannot be played";
}

Reason ReasonFromErrno(int error) {
    switch (error) {
        // ENOTDIR means that a part of the path before the last is not a directory, so nothing can
        // exist under that name.
        case ENOENT:
        case ENOTDIR:
            return Reason::kNoSuchFile;
        case EACCES:
        case EPERM:
            return Reason::kPermissionDenied;
        case EISDIR:
            return Reason::kIsFolder;
        case ELOOP:
            return Reason::kTooManyLinks;
        case ENAMETOOLONG:
            return Reason::kNameTooLong;
        case EMFILE:
        case ENFILE:
            return Reason::kTooManyOpenFiles;
        case ENOMEM:
            return Reason::kOutOfMemory;
        default:
            return Reason::kUnreadable;
    }
}

// Only the pointer is kept, so the display must outlive every line written while it is set. Null
// means that no display shares the terminal.
std::atomic<const SharedTerminal*> gSharedTerminal{nullptr};

void ShareTerminal(const SharedTerminal* display) {
    gSharedTerminal.store(display);
}

// The display is loaded once, so before and after belong to the same one even if ShareTerminal
// swaps it meanwhile. What before returns is joined to the line and goes out in the same write.
void Line(std::string_view text) {
    const SharedTerminal* display = gSharedTerminal.load();
    std::string line = display ? display->before() : std::string();
    line += "vorlane: ";
    line += text;
    line += '\n';
    WriteWhole(STDERR_FILENO, line);
    if (display)
        display->after();
}

namespace {

// Measures first, then prints into a string of that size; "%d files" with 12 measures 8 and the
// second call is given 9, for the terminator. The measuring call uses up its argument list, hence
// the copy. A formatting error gives an empty text.
std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// -1 until first asked: then the environment's VORLANE_VERBOSE decides, unless SetVerbose did.
std::atomic<int> gVerbose{-1};

}  // namespace

void Linef(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    Line(text);
}

bool VerboseOn() {
    int on = gVerbose.load(std::memory_order_relaxed);
    if (on < 0) {
        const char* setting = std::getenv("VORLANE_VERBOSE");
        // Unset, empty and exactly "0" mean off; any other value, even "no", means on.
        int fromEnvironment = setting && *setting && std::string_view(setting) != "0" ? 1 : 0;
        // Stores only if the setting is still undecided. If SetVerbose got in between, the
        // exchange fails, and the reload below picks up its value.
        gVerbose.compare_exchange_strong(on, fromEnvironment);
        on = gVerbose.load(std::memory_order_relaxed);
    }
    return on == 1;
}

void SetVerbose(bool on) {
    gVerbose.store(on ? 1 : 0);
}

void Verbose(std::string_view stage, std::string_view text) {
    if (!VerboseOn())
        return;
    std::string line = "[";
    line += stage;
    line += "] ";
    line += text;
    Line(line);
}

void Verbosef(const char* stage, const char* format, ...) {
    // Verbose tests this again; testing here as well spares the formatting while the output is
    // off.
    if (!VerboseOn())
        return;
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    Verbose(stage, text);
}

// Only the path is escaped here. A detail that holds outside text must be made printable by the
// caller.
void FileNote(std::string_view path, std::string_view detail) {
    std::string text = Printable(path);
    text += ": ";
    text += detail;
    Line(text);
}

// A note for a different path makes that path the current one and forgets the earlier file's notes
// and failure, so the same note for A, then B, then A again is written for A twice.
void FileNoteOnce(std::string_view path, std::string_view detail) {
    {
        State& s = Shared();
        std::lock_guard guard(s.lock);
        if (s.currentPath != path) {
            s.currentPath = path;
            s.currentFailed = false;
            s.currentNotes.clear();
        }
        for (const std::string& note : s.currentNotes) {
            if (note == detail)
                return;
        }
        // Recorded before the lock is released, so of two threads bringing the same note only one
        // writes it. The writing itself happens outside the lock.
        s.currentNotes.emplace_back(detail);
    }
    FileNote(path, detail);
}

// Resets even when the path is unchanged, so a file begun a second time can have its failure
// reported again.
void BeginFile(std::string_view path) {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.currentPath = path;
    s.currentFailed = false;
    s.currentNotes.clear();
}

void FileFailed(std::string_view path, Reason reason, std::string_view detail) {
    State& s = Shared();
    Failure failure{std::string(path), reason, std::string(ReasonText(reason))};
    if (!detail.empty()) {
        failure.text += " (";
        failure.text += detail;
        failure.text += ')';
    }
    std::vector<std::function<void(const Failure&)>> listeners;
    {
        std::lock_guard guard(s.lock);
        if (s.currentPath != path) {
            s.currentPath = path;
            s.currentFailed = false;
            s.currentNotes.clear();
        }
        // A repeated failure reaches neither the terminal nor the listeners.
        if (s.currentFailed)
            return;
        s.currentFailed = true;
        s.anyFailed = true;
        // Copied so that the calls below run without the lock: a listener may then call
        // CurrentFile or AddFailureListener without deadlocking. One added meanwhile hears only of
        // later failures.
        listeners = s.listeners;
    }
    FileNote(path, failure.text);
    for (const auto& listener : listeners)
        listener(failure);
}

// Returns a copy, since another thread may begin a file as soon as the lock is released.
std::string CurrentFile() {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    return s.currentPath;
}

bool CurrentFileFailed() {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    return s.currentFailed;
}

// Beginning another file does not clear this; only ResetForTest does.
bool AnyFileFailed() {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    return s.anyFailed;
}

void AddFailureListener(std::function<void(const Failure&)> listener) {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.listeners.push_back(std::move(listener));
}

// The verbose setting and the shared terminal are left as they are.
void ResetForTest() {
    State& s = Shared();
    std::lock_guard guard(s.lock);
    s.currentPath.clear();
    s.currentFailed = false;
    s.currentNotes.clear();
    s.anyFailed = false;
    s.listeners.clear();
}

}  // namespace vorlane::diag
