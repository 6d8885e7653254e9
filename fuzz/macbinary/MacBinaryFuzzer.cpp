// A MacBinary file (I, II or III) from arbitrary bytes. What it yields must hold together: a
// resource fork that parses, and a data fork that lies inside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/carriers/Carriers.h"
#include "resources/ResourceFork.h"

using namespace vorlane::files::carriers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto file = InputFile::FromMemory(std::vector<uint8_t>(data, data + size), "fuzz");
    auto found = FromMacBinary(file);
    if (!found)
        return 0;
    if (found->resourceFork &&
        vorlane::resources::ResourceFork::Check(*found->resourceFork) != noErr) {
        __builtin_trap();
    }
    if (!found->dataFork)
        __builtin_trap();  // a container always says where its data is
    const auto& fork = *found->dataFork;
    if (!fork.bytes && (fork.offset > size || fork.length > size - fork.offset))
        __builtin_trap();
    return 0;
}
