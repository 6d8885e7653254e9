/*
 * Finds three header packets inside one buffer and returns them as subspans, copying nothing. The
 * first two bytes choose between the size-prefixed and the laced parser, and either one gives up
 * on a missing, empty or overrunning packet.
 */
#include "sound/converter/decoders/XiphHeaders.h"

#include "core/ByteOrder.h"

namespace vorlane::sound::converter {
namespace {

constexpr size_t kIdentificationBytes = 30;  // the first header's fixed size

std::optional<XiphHeaders> SizePrefixed(std::span<const uint8_t> bytes) {
    XiphHeaders headers;
    size_t at = 0;
    for (auto& header : headers) {
        if (bytes.size() - at < 2)
            return std::nullopt;
        const size_t n = vorlane::bytes::U16(bytes, at);
        at += 2;
        if (n == 0 || bytes.size() - at < n)
            return std::nullopt;
        header = bytes.subspan(at, n);
        at += n;
    }
    return headers;
}

std::optional<XiphHeaders> Laced(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes[0] != 2)
        return std::nullopt;
    size_t at = 1;
    size_t sizes[2] = {0, 0};
    // A size is the sum of its bytes up to the first below 255: 300 is 255, 45, and 255 itself is
    // 255, 0.
    for (size_t& size : sizes) {
        for (;;) {
            if (at >= bytes.size())
                return std::nullopt;
            const uint8_t lace = bytes[at++];
            size += lace;
            if (lace < 255)
                break;
        }
    }
    const size_t left = bytes.size() - at;
    // Subtracting only after sizes[0] is known to fit keeps left - sizes[0] from wrapping.
    if (sizes[0] == 0 || sizes[1] == 0 || sizes[0] > left || sizes[1] > left - sizes[0] ||
        sizes[0] + sizes[1] == left)
        return std::nullopt;
    XiphHeaders headers;
    headers[0] = bytes.subspan(at, sizes[0]);
    headers[1] = bytes.subspan(at + sizes[0], sizes[1]);
    headers[2] = bytes.subspan(at + sizes[0] + sizes[1]);
    return headers;
}

}  // namespace

std::optional<XiphHeaders> SplitXiphHeaders(std::span<const uint8_t> bytes) {
    // A laced buffer starts with 2, so it reads as at least 512 here and cannot be mistaken for
    // 30.
    if (bytes.size() >= 2 && vorlane::bytes::U16(bytes, 0) == kIdentificationBytes)
        return SizePrefixed(bytes);
    return Laced(bytes);
}

}  // namespace vorlane::sound::converter
