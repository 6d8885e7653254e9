// The terminal's status line, drawn from a thread of its own: the program's thread is inside
// PlaySound for as long as a file plays. Changes announced by the playback state (a file
// begins or ends playing) are drawn at once, progress on a 250 ms tick.
#include "process/StatusLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "diagnostics/Diagnostics.h"

namespace vorlane::process {
namespace {

struct Terminal {
    std::mutex lock;
    std::condition_variable changed;
    bool shown = false;      // a line is on the screen and not yet ended
    uint64_t file = 0;       // the file whose line is shown
    uint64_t lastEnded = 0;  // the last file whose line was ended
    std::string text;        // what the shown line says
    bool finished = false;   // the process is ending: nothing more is drawn
    bool wake = false;
};

Terminal& TheTerminal() {
    // Never destroyed: the thread and the exit handler use it while the process ends.
    static Terminal* terminal = new Terminal;
    return *terminal;
}

void Write(const std::string& bytes) {
    diag::WriteWhole(STDERR_FILENO, bytes);
}

int Columns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

std::string Clock(double seconds) {
    long s = seconds > 0 ? long(seconds) : 0;
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

// The first n characters of text (UTF-8), never splitting one; escapes are ASCII already.
std::string FirstCharacters(const std::string& text, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < text.size() && count < n; ++count) {
        ++i;
        while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        count += (uint8_t(c) & 0xC0) != 0x80;
    return count;
}

// Draws what state says, under the terminal's lock: ends the line of a file that stopped
// playing (or was followed by another) and opens or rewrites the line of the file playing.
void Draw(Terminal& t, const nowplaying::State& state) {
    if (t.finished || state.fileNumber < t.file)
        return;
    const int columns = Columns();
    if (t.shown && (state.fileNumber != t.file || !state.playing)) {
        if (state.fileNumber == t.file)
            t.text = StatusText(state, columns);
        Write("\r" + t.text + "\x1b[K\n");
        t.shown = false;
        t.lastEnded = t.file;
    }
    if (!state.playing || state.fileNumber == t.lastEnded)
        return;
    t.shown = true;
    t.file = state.fileNumber;
    t.text = StatusText(state, columns);
    Write("\r" + t.text + "\x1b[K");
}

void Run() {
    Terminal& t = TheTerminal();
    std::unique_lock held(t.lock);
    while (!t.finished) {
        t.changed.wait_for(held, std::chrono::milliseconds(250), [&t] { return t.wake; });
        t.wake = false;
        Draw(t, nowplaying::Current());
    }
}

void OnChange(const nowplaying::State& state) {
    Terminal& t = TheTerminal();
    std::lock_guard guard(t.lock);
    Draw(t, state);
}

// A diagnostic line takes the status line off the screen and puts it back below itself.
std::string BeforeLine() {
    Terminal& t = TheTerminal();
    t.lock.lock();
    return t.shown ? "\r\x1b[K" : "";
}

void AfterLine() {
    Terminal& t = TheTerminal();
    if (t.shown)
        Write("\r" + t.text + "\x1b[K");
    t.lock.unlock();
}

const diag::SharedTerminal kShared = {BeforeLine, AfterLine};

}  // namespace

std::string StatusText(const nowplaying::State& state, int columns) {
    std::string times = Clock(state.elapsedSeconds);
    if (state.totalSeconds > 0)
        times += " / " + Clock(state.totalSeconds);
    if (state.paused)
        times = "\u23F8 " + times;  // one column, and the time stands still
    std::string name = diag::Printable(state.displayName);
    const size_t width = columns > 1 ? size_t(columns - 1) : 0;
    const size_t room = width > times.size() + 3 ? width - times.size() - 3 : 0;
    if (CharacterCount(name) > room)
        name = room > 3 ? FirstCharacters(name, room - 3) + "..." : FirstCharacters(name, room);
    return name + "   " + times;
}

void StartStatusLine() {
    if (!isatty(STDERR_FILENO))
        return;
    if (const char* term = std::getenv("TERM"); term && std::strcmp(term, "dumb") == 0)
        return;
    // No thread to spare (no memory or threads left to the process): no status line.
    try {
        std::thread(Run).detach();
    } catch (const std::system_error& e) {
        diag::Verbosef("file", "no status line: %s", e.what());
        return;
    }
    diag::ShareTerminal(&kShared);
    nowplaying::AddListener(OnChange);
}

void FinishStatusLine() {
    Terminal& t = TheTerminal();
    std::lock_guard guard(t.lock);
    if (t.shown)
        Write("\n");
    t.shown = false;
    t.finished = true;
    t.wake = true;
    t.changed.notify_all();
}

}  // namespace vorlane::process
