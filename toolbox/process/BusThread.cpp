#include "process/BusThread.h"

#include <future>
#include <memory>
#include <thread>

namespace vorlane::process {
namespace {

struct Bus {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    Bus() {
        // Never joined nor stopped: requests are answered until the process ends.
        std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
        }).detach();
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

bool RunOnBusThread(std::function<void()> fn, int priority, std::chrono::milliseconds limit) {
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
    auto* call = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunOnce, call, Delete);
    g_source_attach(source, BusContext());
    g_source_unref(source);
}

}  // namespace vorlane::process
