// MemError: the result of the calling thread's last Memory Manager call.
#include "memory/Heap.h"

namespace vorlane::memory {
namespace {
thread_local OSErr lastError = noErr;
}

void SetMemError(OSErr err) {
    lastError = err;
}

}  // namespace vorlane::memory

extern "C" OSErr MemError(void) {
    return vorlane::memory::lastError;
}
