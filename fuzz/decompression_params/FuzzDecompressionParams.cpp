// Decompression parameters read from a sample description's "wave" extension.
#include "sound/DecompressionParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto params = vorlane::sound::DecodeDecompressionParams({data, size});
    if (params) {
        // What decodes must encode and decode again to the same fields.
        auto again = vorlane::sound::DecodeDecompressionParams(
            vorlane::sound::EncodeDecompressionParams(*params));
        if (!again || again->extradata != params->extradata)
            __builtin_trap();
    }
    return 0;
}
