// 'dcmp' 2 on arbitrary streams and parameters (see common/DcmpFuzz.h): the four parameter
// bytes of the type-9 header follow the length.
#include "../common/DcmpFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vorlane::fuzz::FuzzDecompressor(data, size, 2, 4,
                                           vorlane::resources::dcmp::ExpandDcmp2);
}
