// GLib, loaded when first called rather than linked, so that a headless run without a session
// bus never maps it: its events are waited for without GLib's main context. The menu bar's
// toolkit links GLib and GIO depends on it, so it is in the process whenever those are. The
// toolbox's GLib calls go through forwarders of the same names (GlibForwarders.cpp).
#pragma once

#include <glib.h>

#include "loader/LazyLibrary.h"

namespace vorlane::libglib {

loader::LazyLibrary& Library();

}  // namespace vorlane::libglib
