/*
 * Turns a media time into a run of equal samples and copies the bytes of that run. Plan chooses
 * the first sample and a count within the caller's limits; Read then takes that plan, which holds
 * sample numbers of the media that made it. Fixed layouts find both by division and a search of
 * their extents, packet media by checkpoints and the packet index. Both fetch bytes through
 * SampleBytes, which picks the fork, the demuxer or the arena.
 */
#include "movies/FileSoundMedia.h"

#include <algorithm>
#include <cstring>

#include "movies/DemuxedBytes.h"

namespace vorlane::movies {

// The meaning of where depends on the store: an offset in the fork, among the demuxed payloads, or
// in the arena. When demuxed_ is set it answers for inArena bytes and arena_ is not looked at.
bool SampleBytes::Copy(uint64_t where, bool inArena, uint64_t n, uint8_t* dst) const {
    if (!inArena)
        return fork_->Read(where, dst, size_t(n));
    if (demuxed_)
        return demuxed_->Copy(where, n, dst);
    if (where > arena_.size() || n > arena_.size() - where)
        return false;
    std::memcpy(dst, arena_.data() + where, size_t(n));
    return true;
}

// unitBytes and unitFrames must not be zero. For 10 units of 34 bytes and 64 frames, time 200 and
// a limit of 100 bytes, the first unit is 3, its start is 192 and the count is min(7, 2) = 2.
OSErr PlanUnits(int64_t time, uint64_t byteLimit, uint32_t sampleLimit, uint64_t units,
                uint32_t unitBytes, uint32_t unitFrames, RunPlan* plan) {
    if (time < 0 || uint64_t(time) / unitFrames >= units)
        return invalidTime;
    uint64_t first = uint64_t(time) / unitFrames;
    plan->firstSample = first;
    plan->bytesPerSample = unitBytes;
    plan->startTime = int64_t(first * unitFrames);
    plan->durationPerSample = unitFrames;
    uint64_t count = std::min(units - first, byteLimit / unitBytes);
    // A sampleLimit of 0 means no limit.
    if (sampleLimit)
        count = std::min<uint64_t>(count, sampleLimit);
    plan->count = uint32_t(std::min<uint64_t>(count, UINT32_MAX));
    // The count is 0 only when byteLimit is smaller than one unit. The plan is filled by then, so
    // bytesPerSample tells the caller how much room a unit takes.
    return count == 0 ? OSErr(paramErr) : OSErr(noErr);
}

FixedFileMedia::FixedFileMedia(SampleBytes bytes, std::vector<Extent> extents, UnitLayout layout)
    : bytes_(std::move(bytes)), extents_(std::move(extents)), layout_(layout) {
    // Relies on the extents being in logical order without gaps, so that the last one gives the
    // total. The division drops a partial unit at the end: 1003 bytes in units of 4 make 250
    // units.
    uint64_t total = extents_.empty() ? 0 : extents_.back().logical + extents_.back().bytes;
    units_ = total / layout_.unitBytes;
    duration = int64_t(units_ * layout_.unitFrames);
}

OSErr FixedFileMedia::Plan(int64_t time, uint64_t byteLimit, uint32_t sampleLimit,
                           RunPlan* plan) const {
    return PlanUnits(time, byteLimit, sampleLimit, units_, layout_.unitBytes, layout_.unitFrames,
                     plan);
}

OSErr FixedFileMedia::Read(const RunPlan& plan, uint8_t* dst) const {
    uint64_t at = plan.firstSample * layout_.unitBytes;
    uint64_t left = plan.bytes();
    // The extent holding the first byte, then on through the following ones.
    auto it = std::upper_bound(extents_.begin(), extents_.end(), at,
                               [](uint64_t v, const Extent& e) { return v < e.logical; });
    // The search found the first extent that begins after the wanted byte, so the one before it
    // holds that byte. With extents at 0 and 1000, byte 1200 is 200 into the second.
    if (it == extents_.begin())
        return invalidTime;
    for (--it; left > 0 && it != extents_.end(); ++it) {
        uint64_t skip = at - it->logical;
        uint64_t n = std::min(left, it->bytes - skip);
        if (!bytes_.Copy(it->where + skip, it->inArena, n, dst))
            return ioErr;
        dst += n;
        at += n;
        left -= n;
    }
    // Bytes left over mean the extents ran out before the plan did; dst then holds only the part
    // copied.
    return left == 0 ? OSErr(noErr) : OSErr(ioErr);
}

namespace {
// Start times are kept for one packet in this many, and found for the others by adding the
// durations from there: an index of a start time for every packet would cost half again as
// much memory as the packets' own.
constexpr size_t kCheckpointEvery = 64;
}  // namespace

PacketFileMedia::PacketFileMedia(SampleBytes bytes, std::vector<PacketEntry> packets)
    : bytes_(std::move(bytes)), packets_(std::move(packets)) {
    checkpoints_.reserve(packets_.size() / kCheckpointEvery + 1);
    int64_t t = 0;
    for (size_t i = 0; i < packets_.size(); ++i) {
        // Stored before this packet's duration is added, so a checkpoint is the start of packets
        // 0, 64, 128 and so on.
        if (i % kCheckpointEvery == 0)
            checkpoints_.push_back(t);
        t += packets_[i].duration;
    }
    duration = t;
}

size_t PacketFileMedia::PacketAt(int64_t time, int64_t* start) const {
    // Needs a time from 0 up to, but not including, the duration, which Plan checks. The first
    // checkpoint is 0, so the search passes at least one and the subtraction cannot wrap.
    size_t c = size_t(std::upper_bound(checkpoints_.begin(), checkpoints_.end(), time) -
                      checkpoints_.begin()) -
               1;
    size_t i = c * kCheckpointEvery;
    int64_t t = checkpoints_[c];
    // With packets of 1024 and time 70000, checkpoint 1 gives packet 64 at 65536, and four steps
    // lead to packet 68 at 69632.
    while (i + 1 < packets_.size() && t + packets_[i].duration <= time) {
        t += packets_[i].duration;
        ++i;
    }
    *start = t;
    return i;
}

OSErr PacketFileMedia::Plan(int64_t time, uint64_t byteLimit, uint32_t sampleLimit,
                            RunPlan* plan) const {
    // Also turns away an empty index, whose duration is 0, before PacketAt or packets_[first] is
    // reached.
    if (time < 0 || time >= duration)
        return invalidTime;
    int64_t start = 0;
    size_t first = PacketAt(time, &start);
    const PacketEntry& head = packets_[first];
    plan->firstSample = first;
    plan->bytesPerSample = head.size;
    plan->startTime = start;
    plan->durationPerSample = head.duration;
    plan->count = 0;
    // The plan already carries the packet's size, so the caller can see what limit it needs; the
    // count stays 0.
    if (head.size > byteLimit)
        return paramErr;
    uint64_t bytes = 0;
    size_t i = first;
    // A plan has one size and one duration for all its samples, so the run stops at the first
    // packet that differs. Sizes 100, 100, 120 of equal duration give a count of 2.
    while (i < packets_.size() && packets_[i].size == head.size &&
           packets_[i].duration == head.duration && bytes + head.size <= byteLimit &&
           (sampleLimit == 0 || plan->count < sampleLimit)) {
        bytes += head.size;
        ++plan->count;
        ++i;
    }
    return noErr;
}

OSErr PacketFileMedia::Read(const RunPlan& plan, uint8_t* dst) const {
    size_t i = size_t(plan.firstSample);
    size_t end = i + plan.count;
    if (end > packets_.size())
        return invalidTime;
    while (i < end) {
        // Packets that follow each other in the same store are copied in one read.
        const PacketEntry& p = packets_[i];
        uint64_t n = p.size;
        size_t j = i + 1;
        // Compares with the end of all that is joined so far: 100 bytes at 1000 and 100 at 1100
        // become one read of 200.
        while (j < end && packets_[j].inArena == p.inArena && packets_[j].where == p.where + n) {
            n += packets_[j].size;
            ++j;
        }
        if (!bytes_.Copy(p.where, p.inArena, n, dst))
            return ioErr;
        dst += n;
        i = j;
    }
    return noErr;
}

}  // namespace vorlane::movies
