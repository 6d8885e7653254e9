// The module's own servicing of the main context. While the program's thread is busy (playing
// a sound, it only looks at the button once per buffer, which may be seconds), this thread
// runs what is pending on the main context every few milliseconds, so that presses are latched
// when they are made, the window is redrawn and the status is kept current.
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

constexpr auto kPeriod = std::chrono::milliseconds(20);
// Enough for a burst of input and redraws; the rest waits for the next turn.
constexpr int kMaxDispatchesPerTurn = 200;

struct Servicing {
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    std::thread* thread = nullptr;
};

// Never destroyed: the process may end without taking the module down.
Servicing& TheServicing() {
    static Servicing* servicing = new Servicing;
    return *servicing;
}

void Run() {
    Servicing& s = TheServicing();
    std::unique_lock wait(s.lock);
    while (!s.changed.wait_for(wait, kPeriod, [&] { return s.stop; })) {
        wait.unlock();
        {
            // The main thread in a backend call runs GTK itself.
            std::unique_lock gtk(GtkLock(), std::try_to_lock);
            if (gtk)
                ServicePending();
        }
        wait.lock();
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
    // Without a thread to spare, the window is serviced by the program's own waits only.
    try {
        s.thread = new std::thread(Run);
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
