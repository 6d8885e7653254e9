// GIO, loaded when the program first joins a session bus.
#pragma once

#include "loader/LazyLibrary.h"

namespace vorlane::process {

loader::LazyLibrary& GioLibrary();

}  // namespace vorlane::process
