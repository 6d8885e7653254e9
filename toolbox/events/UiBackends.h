// The table of UI backends and how one is chosen (see UiBackend.h for the interface).
#pragma once

#include <span>

#include "events/UiBackend.h"

namespace vorlane::events {

struct UiBackendEntry {
    const char* name;
    const char* description;
    // The backend's table, or nil when it cannot be had here (no display, no module).
    const VLUiBackend* (*load)();
};

std::span<const UiBackendEntry> UiBackendTable();

const VLUiBackend* LoadHeadlessBackend();
const VLUiBackend* LoadGtkModule();

// The host functions every backend is opened with.
const VLUiHost& UiHost();

}  // namespace vorlane::events
