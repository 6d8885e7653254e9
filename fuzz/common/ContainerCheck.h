// The shared check of the container fuzzers: a file that is a container in its own right
// (AppleSingle, MacBinary, BinHex) read from arbitrary bytes. What a reader yields must hold
// together: a resource fork that parses, and a data fork that lies inside the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/carriers/Carriers.h"
#include "resources/ResourceFork.h"

namespace vorlane::fuzz {

using ContainerReader =
    std::optional<files::carriers::Findings> (*)(const files::carriers::InputFile&);

inline int CheckContainer(ContainerReader read, const uint8_t* data, size_t size) {
    auto file =
        files::carriers::InputFile::FromMemory(std::vector<uint8_t>(data, data + size), "fuzz");
    auto found = read(file);
    if (!found)
        return 0;
    if (found->resourceFork && resources::ResourceFork::Check(*found->resourceFork) != noErr)
        __builtin_trap();
    if (!found->dataFork)
        __builtin_trap();  // a container always says where its data is
    const auto& fork = *found->dataFork;
    if (!fork.bytes && (fork.offset > size || fork.length > size - fork.offset))
        __builtin_trap();
    return 0;
}

}  // namespace vorlane::fuzz
