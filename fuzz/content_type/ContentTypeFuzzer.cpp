// Content sniffing over arbitrary bytes: every rule must stay inside the head it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/ContentType.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's length, so that any read past it is caught.
    std::vector<uint8_t> head(data, data + size);
    vorlane::files::MacFileParts parts;
    OSType type = vorlane::files::TypeFromContents(head, parts);
    // The type is always four printable characters.
    for (int shift = 0; shift < 32; shift += 8) {
        uint8_t c = uint8_t(type >> shift);
        if (c < 0x20 || c > 0x7E)
            __builtin_trap();
    }
    return 0;
}
