#include <unistd.h>

#include "process/Processes.h"

// The own process is {0, its process id}; kCurrentProcess names it as well.
OSErr GetCurrentProcess(ProcessSerialNumber* PSN) {
    if (!PSN)
        return paramErr;
    PSN->highLongOfPSN = 0;
    PSN->lowLongOfPSN = static_cast<UInt32>(getpid());
    return noErr;
}
