// The module's own servicing of the main context. While the program's thread is busy (playing
// a sound, it only looks at the button once per buffer, which may be seconds), this thread
// runs what is pending on the main context as soon as it is due, so that presses are latched
// when they are made, the window is redrawn and the status is kept current. Between turns it
// sleeps on what the context itself waits for (the display's connection, its wake-up, its
// next timer), not on a clock of its own.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <vector>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

// While the program's thread runs GTK itself, this thread looks again this often.
constexpr int kBusyRetryMs = 20;
// A source attached from another thread does not wake a context nobody owns: the thread looks
// at least this often all the same. Longer than the status's longest wait between two readings
// of the time (1.2 s, GtkStatus.cpp): a shorter look would wake the thread once more for nothing
// before most of the seconds shown while a file plays.
constexpr int kLongestSleepMs = 1250;
// Enough for a burst of input and redraws; the rest waits for the next turn.
constexpr int kMaxDispatchesPerTurn = 200;

struct Servicing {
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    std::thread* thread = nullptr;
    int stopFd = -1;  // readable once the thread is to stop
};

// Never destroyed: the process may end without taking the module down.
Servicing& TheServicing() {
    static Servicing* servicing = new Servicing;
    return *servicing;
}

// What the context waits for next, if no other thread owns it now: its descriptors and how
// long until its next source is due.
bool NextWait(GMainContext* context, std::vector<GPollFD>& fds, int& timeout) {
    if (!g_main_context_acquire(context))
        return false;
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    fds.resize(std::max<size_t>(fds.size(), 8));
    gint count = 0;
    while ((count = g_main_context_query(context, priority, &timeout, fds.data(),
                                         static_cast<gint>(fds.size()))) >
           static_cast<gint>(fds.size()))
        fds.resize(static_cast<size_t>(count));
    fds.resize(static_cast<size_t>(count));
    // The turn is completed before the wait: a source's prepare may have begun something its
    // check ends (a Wayland display's read intent, which would hold every other reader).
    for (GPollFD& fd : fds)
        fd.revents = 0;
    if (g_main_context_check(context, priority, fds.data(), count)) {
        g_main_context_dispatch(context);
        timeout = 0;
    }
    g_main_context_release(context);
    return true;
}

void Run(int stopFd) {
    // Named, so that its share of the process's time shows apart in top, perf and /proc.
    pthread_setname_np(pthread_self(), "vorlane-gtk");
    Servicing& s = TheServicing();
    GMainContext* context = g_main_context_default();
    std::vector<GPollFD> fds;
    for (;;) {
        {
            std::lock_guard guard(s.lock);
            if (s.stop)
                return;
        }
        int timeout = kBusyRetryMs;
        bool known = false;
        {
            // The main thread in a backend call runs GTK itself.
            std::unique_lock gtk(GtkLock(), std::try_to_lock);
            if (gtk) {
                ServicePending();
                known = NextWait(context, fds, timeout);
            }
        }
        if (!known) {
            fds.clear();
            timeout = kBusyRetryMs;
        } else if (timeout < 0 || timeout > kLongestSleepMs) {
            timeout = kLongestSleepMs;
        }
        fds.push_back(GPollFD{stopFd, G_IO_IN, 0});
        g_poll(fds.data(), static_cast<guint>(fds.size()), timeout);
    }
}

}  // namespace

std::recursive_mutex& GtkLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

void ServicePending() {
    GMainContext* context = g_main_context_default();
    // Owned elsewhere: that thread is servicing it.
    if (!g_main_context_acquire(context))
        return;
    for (int i = 0; i < kMaxDispatchesPerTurn && g_main_context_iteration(context, FALSE); ++i) {
    }
    g_main_context_release(context);
}

void StartServicing() {
    Servicing& s = TheServicing();
    std::lock_guard guard(s.lock);
    if (s.thread)
        return;
    s.stop = false;
    if (s.stopFd < 0)
        s.stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    uint64_t stale = 0;
    while (s.stopFd >= 0 && read(s.stopFd, &stale, sizeof stale) > 0) {
    }
    // Without a thread to spare, the window is serviced by the program's own waits only.
    try {
        s.thread = new std::thread(Run, s.stopFd);
    } catch (const std::system_error&) {
        s.thread = nullptr;
    }
}

void StopServicing() {
    Servicing& s = TheServicing();
    std::thread* thread = nullptr;
    {
        std::lock_guard guard(s.lock);
        thread = s.thread;
        s.thread = nullptr;
        s.stop = true;
        const uint64_t one = 1;
        if (s.stopFd >= 0 && write(s.stopFd, &one, sizeof one) < 0) {
            // Full already: the thread is woken all the same.
        }
    }
    s.changed.notify_all();
    if (!thread)
        return;
    // The process may end on this thread itself (GDK exits when the display's connection
    // breaks): it cannot wait for itself.
    if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();
    } else {
        thread->join();
    }
    delete thread;
}

}  // namespace vorlane::ui_gtk
