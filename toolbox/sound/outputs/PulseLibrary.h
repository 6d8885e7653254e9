// libpulse, loaded when the first channel on the sound server opens: runs on the file or null
// outputs never load it, nor the codec and system libraries it depends on.
#pragma once

#include "loader/LazyLibrary.h"

namespace vorlane::sound {

loader::LazyLibrary& PulseLibrary();

// Sends libpulse's own log lines nowhere (the output reports failures itself). Given the
// library's handle, once it has loaded.
void QuietPulseLibraryLog(void* handle);

}  // namespace vorlane::sound
