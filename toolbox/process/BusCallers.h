// Who may call the program on the session bus, and what a call may carry. Every method call
// addressed to the program's objects (the application's, the media player's) passes here before
// anything of it is copied or acted on: calls from connections of another user than the one
// running the program are refused (`AccessDenied`), and so are calls whose strings are larger
// or more numerous than any request needs, or that name a file on another host (`InvalidArgs`).
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <string_view>

namespace vorlane::process {

// The most a string of a call may hold, and the most strings one call may carry.
inline constexpr size_t kMostCallStringBytes = 64 * 1024;
inline constexpr size_t kMostCallStrings = 4096;

// Installs the check on bus, once, before any object is put on it. On the bus thread.
void GuardBusCalls(GDBusConnection* bus);

// True for a "file:" URI that names a host other than this one ("file://otherhost/p"). Such a
// file is not local, whatever path it names.
bool NamesAnotherHost(std::string_view uri);

}  // namespace vorlane::process
