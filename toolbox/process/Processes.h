// Process Manager: the running process and its end.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

#pragma pack(push, 2)
typedef struct ProcessSerialNumber {
    UInt32 highLongOfPSN;
    UInt32 lowLongOfPSN;
} ProcessSerialNumber;
#pragma pack(pop)
typedef ProcessSerialNumber* ProcessSerialNumberPtr;

enum {
    kNoProcess = 0,
    kSystemProcess = 1,
    kCurrentProcess = 2,
};

OSErr GetCurrentProcess(ProcessSerialNumber* PSN);
// Ends the process with status 0: standard I/O is flushed, the UI is taken down and the
// process's exit handlers run (the sound outputs close there). Does not return.
__attribute__((noreturn)) void ExitToShell(void);

VL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(ProcessSerialNumber) == 8);
#endif
