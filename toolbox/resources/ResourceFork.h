// A read-only view of a resource fork in the standard format (header, data, map, type list,
// reference lists, names). Every offset and length is checked against the fork's size when it
// is parsed; a damaged fork is an error, never a read outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/MacTypes.h"

namespace vorlane::resources {

enum : OSErr {
    resNotFound = -192,   // no such resource
    resFNotFound = -193,  // no such resource file
    mapReadErr = -199,    // the map is damaged
};

struct Resource {
    ResType type = 0;
    SInt16 id = 0;
    UInt8 attributes = 0;
    std::string name;  // empty when the resource has none
    // The resource's plain bytes: inside the fork's bytes (valid while the fork lives), or,
    // for a resource stored compressed, decompressed into expanded (valid while it lives).
    std::span<const uint8_t> data;
    std::shared_ptr<const std::vector<uint8_t>> expanded;
    // Set for a resource stored compressed: the 'dcmp' its header names (when it could be
    // read) and the size stored in the fork.
    bool compressed = false;
    std::optional<SInt16> dcmp;
    size_t storedLength = 0;
    // noErr, or why data is empty: CantDecompress (damaged, or a decompressor not built in)
    // or memFullErr, with problem in plain words.
    OSErr error = noErr;
    std::string problem;

    bool InFork() const { return !expanded; }  // data lies in the fork's bytes as stored
};

class ResourceFork {
  public:
    // Parses bytes (kept by the fork). mapReadErr when they are not a well-formed fork.
    static std::unique_ptr<ResourceFork> Parse(std::vector<uint8_t> bytes, OSErr* err);
    // The same over bytes the caller keeps alive as long as the fork: nothing is copied (a
    // sound file's fork is most of the file).
    static std::unique_ptr<ResourceFork> View(std::span<const uint8_t> bytes, OSErr* err);
    // The same checks without keeping anything: noErr for a well-formed fork, else mapReadErr.
    static OSErr Check(std::span<const uint8_t> bytes);

    std::vector<ResType> Types() const;
    SInt16 Count(ResType type) const;
    // Each lookup gives the resource's plain bytes: one stored compressed is decompressed
    // (again at each lookup; keep the Resource to keep its bytes).
    // index is 1-based, in the order of the map's reference list.
    std::optional<Resource> GetIndexed(ResType type, SInt16 index) const;
    std::optional<Resource> Get(ResType type, SInt16 id) const;
    // name is UTF-8 and must match the resource's name exactly.
    std::optional<Resource> GetNamed(ResType type, const std::string& name) const;

    ResourceFork(const ResourceFork&) = delete;
    ResourceFork& operator=(const ResourceFork&) = delete;
    ~ResourceFork();

  private:
    ResourceFork();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlane::resources
