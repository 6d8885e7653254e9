// The input of a decompressor fuzzer: two bytes of expanded length (so the fuzzer can ask for
// any length up to 64 KiB and meet it or miss it), then the stream, copied to a buffer of
// exactly its size so that a read past its end is caught. Whatever the bytes, a decompressor
// either refuses them or gives exactly the length asked; and the same bytes behind a full
// compressed-resource header read through a resource fork give the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "resources/CompressedResource.h"
#include "resources/DcmpStreams.h"

namespace vorlane::fuzz {

using Expander = bool (*)(std::span<const uint8_t> stream, std::span<const uint8_t, 4> params,
                          size_t length, std::vector<uint8_t>& out);

inline int FuzzDecompressor(const uint8_t* data, size_t size, int16_t dcmp, size_t paramBytes,
                            Expander expand) {
    if (size < 2 + paramBytes)
        return 0;
    const size_t length = size_t(data[0]) << 8 | data[1];
    uint8_t params[4] = {};
    for (size_t i = 0; i < paramBytes; ++i)
        params[i] = data[2 + i];
    const std::vector<uint8_t> stream(data + 2 + paramBytes, data + size);

    std::vector<uint8_t> out;
    const bool ok = expand(stream, params, length, out);
    if (ok && out.size() != length)
        __builtin_trap();

    // The same through the header reader.
    const bool type9 = dcmp == 2;
    std::vector<uint8_t> stored = {0xA8, 0x9F, 0x65, 0x72, 0x00, 0x12, uint8_t(type9 ? 9 : 8),
                                   0x01, 0x00, 0x00, uint8_t(length >> 8), uint8_t(length)};
    if (type9) {
        stored.insert(stored.end(), {0x00, uint8_t(dcmp)});
        stored.insert(stored.end(), params, params + 4);
    } else {
        stored.insert(stored.end(), {0x00, 0x00, 0x00, uint8_t(dcmp), 0x00, 0x00});
    }
    stored.insert(stored.end(), stream.begin(), stream.end());
    const resources::Expanded expanded = resources::Expand(stored);
    if ((expanded.error == noErr) != ok || (ok && expanded.bytes != out))
        __builtin_trap();
    return 0;
}

}  // namespace vorlane::fuzz
