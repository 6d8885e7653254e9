// The exit status: an exit handler registered at the launch runs after the handlers
// registered later (the interface's teardown, the session bus's flush) and ends the process
// with the status the run has earned. A status other than 0 given to exit stands as it is:
// the platform's own (a usage error, a failed start, a failed hand-over) says more.
#include "process/ExitStatus.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "apple_events/AEPlatform.h"
#include "diagnostics/Diagnostics.h"
#include "process/StatusLine.h"

// AddressSanitizer's leak check runs from an exit handler of its own, which _exit skips: it is
// run here instead when the sanitizer is linked in.
extern "C" void __lsan_do_leak_check(void) __attribute__((weak));

namespace vorlane::process {
namespace {

std::atomic<int> gQuitSignal{0};

int ChosenStatus() {
    if (int sig = gQuitSignal.load(); sig > 0)
        return 128 + sig;
    if (diag::AnyFileFailed() || ae::AnyOpenDocumentsFailed())
        return 1;
    return 0;
}

void EndWithChosenStatus(int given, void*) {
    FinishStatusLine();
    const int status = given != 0 ? given : ChosenStatus();
    std::fflush(nullptr);
    if (__lsan_do_leak_check)
        __lsan_do_leak_check();
    _exit(status);
}

}  // namespace

void DecideExitStatus() {
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true))
        on_exit(EndWithChosenStatus, nullptr);
}

void NoteQuitSignal(int sig) {
    int none = 0;
    gQuitSignal.compare_exchange_strong(none, sig);
}

void ExitWith(int status) {
    std::fflush(nullptr);
    std::exit(status);
}

}  // namespace vorlane::process
