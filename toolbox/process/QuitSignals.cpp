// Quit signals through a self-pipe: the handler only stores flags and writes one byte; the
// quit event is made on the main thread when the GLib main context sees the pipe.
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"
#include "process/ExitStatus.h"
#include "process/Launch.h"

namespace vorlane::process {
namespace {

int gPipe[2] = {-1, -1};
std::atomic<int> gSignals{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnQuitSignal(int sig) {
    if (gSignals.fetch_add(1) >= 1) {
        // Asked twice: end now, as the signal would without us.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    NoteQuitSignal(sig);
    events::SetQuitRequested();
    const int saved = errno;
    const char byte = 1;
    ssize_t ignored = write(gPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

gboolean OnPipeReadable(gint fd, GIOCondition, gpointer) {
    char drain[64];
    while (read(fd, drain, sizeof drain) > 0) {
    }
    events::RequestQuit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void InstallQuitSignals() {
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        diag::Linef("quit signals: %s", std::strerror(errno));
        return;
    }
    g_unix_fd_add(gPipe[0], G_IO_IN, OnPipeReadable, nullptr);
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

}  // namespace vorlane::process
