// A MacBinary file (I, II or III) from arbitrary bytes, checked as every container is.
#include "../common/ContainerCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vorlane::fuzz::CheckContainer(vorlane::files::carriers::FromMacBinary, data, size);
}
