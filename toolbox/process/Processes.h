// Process Manager: the running process and its end.
#pragma once

#include "core/MacTypes.h"
#include "core/ProcessSerialNumber.h"

VL_EXTERN_C_BEGIN

OSErr GetCurrentProcess(ProcessSerialNumber* PSN);
// Ends the process with status 0: standard I/O is flushed, the UI is taken down and the
// process's exit handlers run (the sound outputs close there). Does not return.
__attribute__((noreturn)) void ExitToShell(void);

VL_EXTERN_C_END
