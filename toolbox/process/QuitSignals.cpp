// Quit signals: the handler only stores flags and writes the wake-up descriptor of the
// program's wait; the quit event is made on the main thread when that wait wakes.
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "events/EventQueue.h"
#include "process/ExitStatus.h"
#include "process/Launch.h"

namespace vorlane::process {
namespace {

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
    events::RequestQuit();
    errno = saved;
}

}  // namespace

void InstallQuitSignals() {
    // The descriptor the handler writes is made before the handler can run.
    events::PrepareWakeUp();
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

}  // namespace vorlane::process
