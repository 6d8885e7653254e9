// Multiprocessing Services: counting semaphores, safe from any thread.
#pragma once

#include "core/MacTypes.h"

VL_EXTERN_C_BEGIN

typedef struct OpaqueMPSemaphoreID* MPSemaphoreID;
typedef UInt32 MPSemaphoreCount;
typedef SInt32 Duration;  // > 0 milliseconds, < 0 microseconds

enum {
    kDurationImmediate = 0,
    kDurationForever = 0x7FFFFFFF,
    kDurationMillisecond = 1,
    kDurationMicrosecond = -1,
};

enum {
    kMPDeletedErr = -29295,
    kMPTimeoutErr = -29296,
    kMPInsufficientResourcesErr = -29298,
    kMPInvalidIDErr = -29299,
};

OSStatus MPCreateSemaphore(MPSemaphoreCount maximumValue, MPSemaphoreCount initialValue,
                           MPSemaphoreID* semaphore);
OSStatus MPDeleteSemaphore(MPSemaphoreID semaphore);
// Takes one count, waiting up to timeout while there is none.
OSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, Duration timeout);
// Adds one count; at the maximum the count stays and kMPInsufficientResourcesErr comes back.
OSStatus MPSignalSemaphore(MPSemaphoreID semaphore);

VL_EXTERN_C_END
