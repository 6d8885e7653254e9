// The one map from a result code to the plain reason a person reads for a file it stopped.
#pragma once

#include "core/MacTypes.h"
#include "diagnostics/Diagnostics.h"

namespace vorlane::diag {

// The reason err gives of its own (a missing file, a folder, memory, no sound output, ...);
// otherwise for a code that says nothing particular about the file.
Reason ReasonForError(OSErr err, Reason otherwise);

}  // namespace vorlane::diag
