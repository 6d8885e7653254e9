// What the carriers last said about a file, so that the several look-ups of one play (its
// Finder information, asked twice, then the opening) decode and check its carriers once.
//
// The answer is kept with a snapshot of the file and of every place a sidecar of it could
// be (device, inode, size, owner, modification and change times); it is given again only
// while a new snapshot is the same. A file changed within kSettleTime of the snapshot may
// change again with the same times (file systems keep them to the clock tick), so its answer
// is not kept at all.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "files/carriers/MacFile.h"

namespace vorlane::files::carriers {

inline constexpr std::chrono::milliseconds kSettleTime{100};

struct Stamp {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0;
    uint32_t owner = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
    bool operator==(const Stamp&) const = default;
};

struct Snapshot {
    std::string path;
    std::vector<Stamp> stamps;  // the file's own first, then its sidecar places
    int64_t taken = 0;          // nanoseconds since the epoch, before the stamps
    bool operator==(const Snapshot& other) const {
        return path == other.path && stamps == other.stamps;
    }
};

Snapshot TakeSnapshot(const std::string& path);

// The parts kept for an equal snapshot, with their resource fork read again from where it
// lies in a file (it is not held while a sound plays); nothing when none are kept or that
// read fails.
std::optional<MacFileParts> CachedParts(const Snapshot& now);

// Keeps parts for snapshot (replacing what was kept) when every place in it had settled.
void KeepParts(const Snapshot& snapshot, const MacFileParts& parts);

}  // namespace vorlane::files::carriers
