// 'dcmp' 0 on arbitrary streams (see common/DcmpFuzz.h).
#include "../common/DcmpFuzz.h"

namespace {
// Adapts ExpandDcmp0 to the callback signature FuzzDecompressor also uses for 'dcmp' 2; the four
// parameter bytes are dropped, since ExpandDcmp0 takes none.
bool Expand(std::span<const uint8_t> stream, std::span<const uint8_t, 4>, size_t length,
            std::vector<uint8_t>& out) {
    return vorlane::resources::dcmp::ExpandDcmp0(stream, length, out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vorlane::fuzz::FuzzDecompressor(data, size, 0, 0, Expand);
}
