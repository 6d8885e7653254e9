// VORLANE_HEAP_LIMIT: the number of bytes the heap may hand out at once (decimal, with an
// optional K, M or G suffix for binary multiples). Unset or empty: no limit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/Diagnostics.h"
#include "memory/Heap.h"

namespace vorlane::memory {

std::optional<uint64_t> HeapLimitFromEnvironment() {
    const char* text = std::getenv("VORLANE_HEAP_LIMIT");
    if (!text || !*text)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    bool ok = errno == 0 && end != text && *text != '-';
    unsigned shift = 0;
    if (ok && *end) {
        switch (*end) {
            case 'k':
            case 'K':
                shift = 10;
                break;
            case 'm':
            case 'M':
                shift = 20;
                break;
            case 'g':
            case 'G':
                shift = 30;
                break;
            default:
                ok = false;
        }
        if (ok && end[1] != '\0')
            ok = false;
    }
    if (ok && shift && value > (UINT64_MAX >> shift))
        ok = false;
    if (!ok) {
        vorlane::diag::Linef("VORLANE_HEAP_LIMIT=\"%s\" is not a byte count; no limit", text);
        return std::nullopt;
    }
    return uint64_t(value) << shift;
}

}  // namespace vorlane::memory
