// What the carriers last said about a file, so that the several look-ups of one play (its
// Finder information, asked twice, then the opening) decode and check its carriers once.
//
// The answer is kept with a snapshot of the file and of the places its sidecars depend on
// (device, inode, size, owner, modification and change times); it is given again only while
// those places still stand as they did. A folder's times change whenever a name in it is
// added, removed or renamed, so a settled folder stands for the sidecars it does not hold:
// the snapshot keeps the folders and the sidecars that exist, and checking it again costs a
// few stats (the file and its folders) instead of one per place a sidecar could be. A place
// changed within kSettleTime of the snapshot may change again with the same times (file
// systems keep them to the clock tick): an unsettled folder's places are kept one by one, and
// an answer from a file or sidecar that has not settled is not kept at all.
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
    bool folder = false;
    uint64_t device = 0, inode = 0, size = 0;
    uint32_t owner = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
    bool operator==(const Stamp&) const = default;
};

struct Snapshot {
    std::string path;
    std::vector<std::string> places;  // the file itself first, then what its sidecars depend on
    std::vector<Stamp> stamps;        // one per place
    int64_t taken = 0;                // nanoseconds since the epoch, before the stamps
    bool operator==(const Snapshot& other) const {
        return path == other.path && places == other.places && stamps == other.stamps;
    }
};

Snapshot TakeSnapshot(const std::string& path);

// The parts kept for path while every place of their snapshot stands as it did, with their
// resource fork read again from where it lies in a file (it is not held while a sound
// plays); nothing when none are kept, a place has changed or that read fails.
std::optional<MacFileParts> CachedParts(const std::string& path);

// Keeps parts for snapshot (replacing what was kept) when every place in it had settled.
void KeepParts(const Snapshot& snapshot, const MacFileParts& parts);

}  // namespace vorlane::files::carriers
