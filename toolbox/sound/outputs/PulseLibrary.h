// libpulse, loaded when the first channel on the sound server opens: runs on the file or null
// outputs never load it, nor the codec and system libraries it depends on.
#pragma once

#include "loader/LazyLibrary.h"

namespace vorlane::sound {

loader::LazyLibrary& PulseLibrary();

}  // namespace vorlane::sound
