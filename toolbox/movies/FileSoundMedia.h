// Sound media read from a file's data fork. Fixed-layout media (PCM and fixed-size packets)
// find a sample by arithmetic over the fork's sample bytes; other media by a packet index
// made once when the movie is opened.
#pragma once

#include <memory>
#include <vector>

#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"
#include "movies/SoundFormats.h"

namespace vorlane::movies {

// A stretch of sample bytes: in the fork at where, or (inArena) in the media's own copy.
struct Extent {
    uint64_t logical = 0;  // offset of its first byte among all the media's sample bytes
    uint64_t where = 0;
    uint64_t bytes = 0;
    bool inArena = false;
};

// One packet of a media's index, in 16 bytes: a long file has millions of them.
struct PacketEntry {
    uint64_t where : 63 = 0;
    uint64_t inArena : 1 = 0;
    uint32_t size = 0;
    uint32_t duration = 0;  // in the media's time scale, at least 1
};
static_assert(sizeof(PacketEntry) == 16);

class DemuxedBytes;

// Sample bytes spread over extents of the fork and of an arena: packet payloads kept in memory,
// or (demuxed) read again through libavformat when asked for.
class SampleBytes {
  public:
    SampleBytes(std::shared_ptr<ForkReader> fork, std::vector<uint8_t> arena,
                std::shared_ptr<DemuxedBytes> demuxed = nullptr)
        : fork_(std::move(fork)), arena_(std::move(arena)), demuxed_(std::move(demuxed)) {}
    bool Copy(uint64_t where, bool inArena, uint64_t n, uint8_t* dst) const;

  private:
    std::shared_ptr<ForkReader> fork_;
    std::vector<uint8_t> arena_;
    std::shared_ptr<DemuxedBytes> demuxed_;
};

class FixedFileMedia : public MediaObject {
  public:
    FixedFileMedia(SampleBytes bytes, std::vector<Extent> extents, UnitLayout layout);
    OSErr Plan(int64_t time, uint64_t byteLimit, uint32_t sampleLimit,
               RunPlan* plan) const override;
    OSErr Read(const RunPlan& plan, uint8_t* dst) const override;
    uint64_t units() const { return units_; }

  private:
    SampleBytes bytes_;
    std::vector<Extent> extents_;
    UnitLayout layout_;
    uint64_t units_ = 0;
};

class PacketFileMedia : public MediaObject {
  public:
    PacketFileMedia(SampleBytes bytes, std::vector<PacketEntry> packets);
    OSErr Plan(int64_t time, uint64_t byteLimit, uint32_t sampleLimit,
               RunPlan* plan) const override;
    OSErr Read(const RunPlan& plan, uint8_t* dst) const override;

  private:
    // The packet holding time, and its start time.
    size_t PacketAt(int64_t time, int64_t* start) const;

    SampleBytes bytes_;
    std::vector<PacketEntry> packets_;
    std::vector<int64_t> checkpoints_;  // start time of every kCheckpointEvery-th packet
};

// A track that is not sound: listed with its type and duration, without samples.
class OpaqueMedia : public MediaObject {
  public:
    OSErr Plan(int64_t, uint64_t, uint32_t, RunPlan*) const override { return noMediaHandler; }
    OSErr Read(const RunPlan&, uint8_t*) const override { return noMediaHandler; }
};

// Plans a run over units of one size and one duration: the part every fixed layout shares.
OSErr PlanUnits(int64_t time, uint64_t byteLimit, uint32_t sampleLimit, uint64_t units,
                uint32_t unitBytes, uint32_t unitFrames, RunPlan* plan);

}  // namespace vorlane::movies
