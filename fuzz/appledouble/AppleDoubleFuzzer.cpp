// An AppleDouble header from arbitrary bytes, as a sidecar file or netatalk's metadata
// attribute would hold it. Any resource fork it yields must parse.
#include <cstddef>
#include <cstdint>
#include <span>

#include "files/carriers/AppleEntries.h"
#include "resources/ResourceFork.h"

using namespace vorlane::files::carriers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySource source(std::span(data, size));
    auto found = FromAppleDoubleHeader(source, "fuzz");
    if (found && found->resourceFork &&
        vorlane::resources::ResourceFork::Check(*found->resourceFork) != noErr) {
        __builtin_trap();
    }
    return 0;
}
