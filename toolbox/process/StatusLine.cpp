// The terminal's status line, drawn from a thread of its own: the program's thread is inside
// PlaySound for as long as a file plays. Changes announced by the playback state (a file
// begins or ends playing) are drawn at once, progress on a 250 ms tick, a resize of the
// terminal at once. The line fits the terminal's columns, so it never wraps.
#include "process/StatusLine.h"

#include <semaphore.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "diagnostics/Diagnostics.h"
#include "process/TerminalColumns.h"

namespace vorlane::process {
namespace {

struct Terminal {
    std::mutex lock;
    bool shown = false;      // a line is on the screen and not yet ended
    uint64_t file = 0;       // the file whose line is shown
    uint64_t lastEnded = 0;  // the last file whose line was ended
    std::string text;        // what the shown line says
    int columns = 0;         // the terminal's width when the line was drawn
    bool finished = false;   // the process is ending: nothing more is drawn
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

// Where the cursor is left: at the start of the line, so that a terminal that wraps its lines
// anew when it is narrowed keeps it at the line's first row, where a redraw clears all of it.
constexpr const char* kStartOfLine = "\r";
// Clears the rest of the line, or after a resize the rest of the screen: the line drawn at the
// old width may have been wrapped onto the rows below.
const char* Clear(bool resized) {
    return resized ? "\x1b[J" : "\x1b[K";
}

// Draws what state says, under the terminal's lock: ends the line of a file that stopped
// playing (or was followed by another) and opens or rewrites the line of the file playing.
void Draw(Terminal& t, const nowplaying::State& state) {
    if (t.finished || state.fileNumber < t.file)
        return;
    const int columns = Columns();
    const bool resized = t.shown && columns != t.columns;
    t.columns = columns;
    if (t.shown && (state.fileNumber != t.file || !state.playing)) {
        if (state.fileNumber == t.file)
            t.text = StatusText(state, columns);
        Write("\r" + t.text + Clear(resized) + "\n");
        t.shown = false;
        t.lastEnded = t.file;
    }
    if (!state.playing || state.fileNumber == t.lastEnded)
        return;
    t.shown = true;
    t.file = state.fileNumber;
    t.text = StatusText(state, columns);
    Write("\r" + t.text + Clear(resized) + kStartOfLine);
}

// A resize of the terminal (SIGWINCH) wakes the line's thread, which draws it at the new width.
sem_t gWake;

void OnResize(int) {
    const int saved = errno;
    sem_post(&gWake);
    errno = saved;
}

void Run() {
    Terminal& t = TheTerminal();
    for (;;) {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += 250'000'000;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_nsec -= 1'000'000'000;
            ++until.tv_sec;
        }
        // Woken, timed out or interrupted: each is a reason to look. Wakes that came
        // together are drawn once.
        sem_clockwait(&gWake, CLOCK_MONOTONIC, &until);
        while (sem_trywait(&gWake) == 0) {
        }
        std::lock_guard held(t.lock);
        if (t.finished)
            return;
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
        Write("\r" + t.text + "\x1b[K" + kStartOfLine);
    t.lock.unlock();
}

const diag::SharedTerminal kShared = {BeforeLine, AfterLine};

}  // namespace

std::string StatusText(const nowplaying::State& state, int columns) {
    std::string times = Clock(state.elapsedSeconds);
    if (state.totalSeconds > 0)
        times += " / " + Clock(state.totalSeconds);
    if (state.paused)
        times = "\u23F8 " + times;  // the time stands still
    const size_t width = columns > 1 ? size_t(columns - 1) : 0;
    const std::string gap = "   ";
    // Without room for a name, the times alone, fitted to the width.
    const size_t timesColumns = TextColumns(times);
    if (width < timesColumns + gap.size() + 1)
        return FitColumns(times, width);
    const size_t room = width - timesColumns - gap.size();
    return FitColumns(diag::Printable(state.displayName), room) + gap + times;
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
    sem_init(&gWake, 0, 0);
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    resize.sa_flags = SA_RESTART;
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, nullptr);
    nowplaying::AddListener(OnChange);
}

void FinishStatusLine() {
    Terminal& t = TheTerminal();
    std::lock_guard guard(t.lock);
    // The line stays as it was; the cursor leaves it.
    if (t.shown)
        Write("\r" + t.text + "\x1b[K\n");
    t.shown = false;
    t.finished = true;
    sem_post(&gWake);
}

}  // namespace vorlane::process
