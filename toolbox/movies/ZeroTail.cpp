#include "movies/ZeroTail.h"

#include <algorithm>
#include <vector>

namespace vorlane::movies {
namespace {
// Longer than any MPEG audio frame, and than the zero bytes any FLAC frame could end in before
// its CRC.
constexpr uint64_t kKeptAfterLastByte = 8 * 1024;
constexpr size_t kBlock = 64 * 1024;
}  // namespace

uint64_t EndBeforeZeroTail(const ForkReader& fork, uint64_t from) {
    const uint64_t size = fork.size();
    if (from >= size)
        return size;
    std::vector<uint8_t> block(kBlock);
    // Backwards from the end, one block at a time, to the last byte that is not zero.
    for (uint64_t end = size; end > from;) {
        const uint64_t start = end - std::min<uint64_t>(kBlock, end - from);
        const size_t n = size_t(end - start);
        if (!fork.Read(start, block.data(), n))
            return size;
        for (size_t i = n; i > 0; --i) {
            if (block[i - 1] != 0)
                return std::min(size, start + i + kKeptAfterLastByte);
        }
        end = start;
    }
    return from;
}

}  // namespace vorlane::movies
