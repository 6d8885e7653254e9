// A process's serial number: what the Process Manager hands out and Apple events are addressed
// to. Declared here, below both managers, so that neither includes the other.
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

VL_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(ProcessSerialNumber) == 8);
#endif
