#include "process/Headroom.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "events/EventQueue.h"

namespace vorlane::process {
namespace {

// How many descriptors can still be opened, counted up to `enough`, none kept.
int FreeDescriptors(int enough) {
    std::vector<int> taken;
    while (int(taken.size()) < enough) {
        const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            // A closed standard error still leaves the count to be made from another.
            const int other = errno == EBADF ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
            if (other < 0)
                break;
            taken.push_back(other);
            continue;
        }
        taken.push_back(fd);
    }
    for (int fd : taken)
        close(fd);
    return int(taken.size());
}

}  // namespace

bool PrepareForLimits() {
    // Under an address-space limit every thread's own malloc arena (64 MiB reserved on 64-bit
    // systems) would count against it: the threads share two.
    if (rlimit as{}; getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 2);
    const int free = FreeDescriptors(kLeastFreeDescriptors);
    if (free < kLeastFreeDescriptors) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        diag::Linef(
            "too many open files (%d more may be opened under the limit of %llu; "
            "Vorlane needs %d)",
            free, static_cast<unsigned long long>(files.rlim_cur), kLeastFreeDescriptors);
        return false;
    }
    // The wake-up descriptor of the program's waits, made now rather than by whichever thread
    // first posts an event.
    events::PrepareWakeUp();
    return true;
}

}  // namespace vorlane::process
