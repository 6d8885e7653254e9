// The table of UI backends and how one is chosen (see UiBackend.h for the interface).
#pragma once

#include <string_view>

#include "events/UiBackend.h"

namespace vorlane::events {

// One row of the table of UI backends, the same shape as the sound outputs' table.
struct UiBackendEntry {
    std::string_view name;
    std::string_view description;
    // The backend's table, or nil when it cannot be had here (no display, no module).
    const VLUiBackend* (*load)();
};

const VLUiBackend* LoadHeadlessBackend();
const VLUiBackend* LoadGtkModule();

// The host functions every backend is opened with.
const VLUiHost& UiHost();

}  // namespace vorlane::events
