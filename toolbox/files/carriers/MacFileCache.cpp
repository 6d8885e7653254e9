#include "files/carriers/MacFileCache.h"

#include <sys/stat.h>

#include <ctime>
#include <mutex>

#include "files/ReadOnlyFile.h"
#include "files/carriers/Carriers.h"

namespace vorlane::files::carriers {
namespace {

int64_t Nanoseconds(const struct timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

Stamp StampOf(const std::string& path) {
    Stamp stamp;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.folder = S_ISDIR(st.st_mode);
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    stamp.size = uint64_t(st.st_size);
    stamp.owner = uint32_t(st.st_uid);
    stamp.modified = Nanoseconds(st.st_mtim);
    stamp.changed = Nanoseconds(st.st_ctim);
    return stamp;
}

// One file's answer is enough: the look-ups of a play follow one another for one file.
struct Kept {
    std::mutex lock;
    std::optional<Snapshot> snapshot;
    MacFileParts parts;
};

// Never deleted, so the mutex stays usable while static objects are destroyed at exit.
Kept& TheKept() {
    static Kept* kept = new Kept;
    return *kept;
}

}  // namespace

namespace {

bool Settled(const Stamp& stamp, int64_t taken) {
    return stamp.changed < taken - std::chrono::nanoseconds(kSettleTime).count();
}

// Stamps place and what lies inside it. A place that does not exist hides everything inside;
// a settled folder's missing names are left out, as its own times would show them appear.
void Add(Snapshot& snapshot, const SidecarPlace& place, const Stamp& stamp) {
    snapshot.places.push_back(place.path);
    snapshot.stamps.push_back(stamp);
    if (!stamp.exists)
        return;
    const bool settled = Settled(stamp, snapshot.taken);
    for (const SidecarPlace& inside : place.inside) {
        const Stamp inner = StampOf(inside.path);
        if (inner.exists || !settled)
            Add(snapshot, inside, inner);
    }
}

}  // namespace

Snapshot TakeSnapshot(const std::string& path) {
    Snapshot snapshot;
    snapshot.path = path;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    snapshot.taken = Nanoseconds(now);
    snapshot.places.push_back(path);
    snapshot.stamps.push_back(StampOf(path));
    for (const SidecarPlace& top : SidecarPlaces(path))
        Add(snapshot, top, StampOf(top.path));
    return snapshot;
}

std::optional<MacFileParts> CachedParts(const std::string& path) {
    MacFileParts parts;
    {
        Kept& kept = TheKept();
        std::lock_guard guard(kept.lock);
        if (!kept.snapshot || kept.snapshot->path != path)
            return std::nullopt;
        const Snapshot& then = *kept.snapshot;
        for (size_t i = 0; i < then.places.size(); ++i) {
            if (!(StampOf(then.places[i]) == then.stamps[i]))
                return std::nullopt;
        }
        parts = kept.parts;
    }
    if (parts.resourceForkAt && !parts.resourceFork) {
        const ForkSource& at = *parts.resourceForkAt;
        ReadOnlyFile file = ReadOnlyFile::Open(at.path);
        std::vector<uint8_t> fork(size_t(at.length));
        if (!file.IsOpen() || !file.ReadAt(at.offset, fork.data(), fork.size()))
            return std::nullopt;
        parts.resourceFork = std::make_shared<const std::vector<uint8_t>>(std::move(fork));
    }
    return parts;
}

void KeepParts(const Snapshot& snapshot, const MacFileParts& parts) {
    // The folders may be unsettled (their missing names are then in the snapshot one by
    // one); the file and the sidecars that exist must have settled.
    bool settledAll = snapshot.stamps.front().exists;
    for (size_t i = 0; i < snapshot.stamps.size(); ++i) {
        const Stamp& stamp = snapshot.stamps[i];
        settledAll =
            settledAll && (!stamp.exists || stamp.folder || Settled(stamp, snapshot.taken));
    }
    Kept& kept = TheKept();
    std::lock_guard guard(kept.lock);
    kept.snapshot.reset();
    kept.parts = MacFileParts();
    if (!settledAll)
        return;
    kept.snapshot = snapshot;
    // A fork that lies in a file is read again from there rather than held while the sound
    // plays (the importer lets its copy go); a fork decoded into memory is shared.
    kept.parts = parts;
    if (parts.resourceForkAt)
        kept.parts.resourceFork.reset();
}

}  // namespace vorlane::files::carriers
