// A Linux file seen as a Macintosh file: data fork, resource fork and Finder information,
// gathered from whichever carrier holds them (extended attributes, AppleDouble sidecars,
// AppleSingle, MacBinary, BinHex, a bare resource fork), tried in a documented order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/Files.h"

namespace vorlane::files {

// Where the bytes of the data fork are: a range of a file, or bytes decoded into memory
// (BinHex). A plain file's data fork is the whole file.
struct ForkSource {
    std::string path;  // empty when the bytes are in memory
    uint64_t offset = 0;
    uint64_t length = 0;
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // set when the fork is in memory
    bool empty() const { return bytes ? bytes->empty() : length == 0; }
};

struct MacFileParts {
    std::string path;                 // the file asked about
    std::optional<FInfo> finderInfo;  // type and creator, when a carrier has them
    // The whole fork (forks are small), shared by the copies of these parts.
    std::shared_ptr<const std::vector<uint8_t>> resourceFork;
    // Where the resource fork's bytes lie in a file, when they lie in one as they stand (not
    // for forks decoded from BinHex or held in extended attributes): a reader that needs only
    // part of a large fork can let the copy go and read that part again.
    std::optional<ForkSource> resourceForkAt;
    ForkSource dataFork;
    std::string carrier;  // which carriers answered, joined by '+' ("plain": none)
};

// What the carriers say about the file at path (which must exist and be a regular file).
// Files without any carrier come back as a plain data fork with no Finder information.
// Asked again for a file that has not changed, nor any of its sidecars, it gives the same
// answer without decoding the carriers again (see MacFileCache.h).
MacFileParts ReadMacFile(const std::string& path);

}  // namespace vorlane::files
