// The thread that services the session bus: a GLib main context of its own, run for the life of
// the process, so that other programs' requests (a later launch handing over files, a media
// controller) are answered while the program's own thread is busy, for instance inside a
// playback that reads no event for seconds.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "libglib/Glib.h"

namespace vorlane::process {

// The bus thread's context, the thread started at the first call. Objects put on the bus while
// their code runs on that thread have their requests dispatched there.
GMainContext* BusContext();

// Why the bus thread could not start (no memory or threads left to the process); empty while it
// runs. Without it nothing runs there: RunOnBusThread returns false at once.
const std::string& BusThreadFailure();

// Runs fn on the bus thread and waits until it has returned, or at most limit when one is given
// (false: fn has not run yet, or not to its end). At G_PRIORITY_LOW it runs only after whatever
// was already ready to run at a higher priority there (the requests the bus has delivered so far,
// and the one being answered). Never call it on the bus thread itself.
bool RunOnBusThread(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(-1));

// Runs fn on the bus thread soon; returns at once. Safe from any thread.
void PostToBusThread(std::function<void()> fn);

}  // namespace vorlane::process
