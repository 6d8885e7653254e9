#include "process/BusThread.h"

#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace vorlane::process {
namespace {

struct Bus {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::string failure;  // why the thread did not start, if it did not
    Bus() {
        // Never joined nor stopped: requests are answered until the process ends.
        try {
            std::thread([this] {
                g_main_context_push_thread_default(context);
                g_main_loop_run(loop);
            }).detach();
        } catch (const std::system_error& e) {
            failure = e.what();
        }
    }
};

Bus& TheBus() {
    static Bus* bus = new Bus;  // lives as long as its thread, to the end of the process
    return *bus;
}

gboolean RunOnce(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void Delete(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GMainContext* BusContext() {
    return TheBus().context;
}

const std::string& BusThreadFailure() {
    return TheBus().failure;
}

bool RunOnBusThread(std::function<void()> fn, int priority, std::chrono::milliseconds limit) {
    if (!TheBus().failure.empty())
        return false;
    // Shared with the call, which may outlive a wait that gave up.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto* call = new std::function<void()>([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    // An idle source rather than g_main_context_invoke: that would run fn at once on a thread
    // that owns the context, ahead of what is already waiting there.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, priority);
    g_source_set_callback(source, RunOnce, call, Delete);
    g_source_attach(source, BusContext());
    g_source_unref(source);
    if (limit.count() < 0) {
        finished.wait();
        return true;
    }
    return finished.wait_for(limit) == std::future_status::ready;
}

void PostToBusThread(std::function<void()> fn) {
    if (!TheBus().failure.empty())
        return;
    auto* call = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunOnce, call, Delete);
    g_source_attach(source, BusContext());
    g_source_unref(source);
}

}  // namespace vorlane::process
