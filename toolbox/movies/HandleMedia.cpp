// Sound media whose sample bytes live in a handle (imported sounds). Every fetch reads
// through the handle's current master pointer, since an unlocked block may have moved.
#include <cstring>

#include "memory/Memory.h"
#include "movies/FileSoundMedia.h"
#include "movies/MovieInternals.h"
#include "movies/MovieObjects.h"
#include "movies/SampleDescriptions.h"

namespace vorlane::movies {
namespace {

// Packets of equal size, so any position is found by multiplication and no packet table is kept.
// The handle is borrowed: this class never disposes of it.
class HandleMedia : public MediaObject {
  public:
    // Divides by m.bytesPerPacket, so a zero there must be refused first, as AddHandleSoundTrack
    // does. A partial packet at the end is dropped: 350 bytes of 34-byte, 64-frame packets give 10
    // packets and a duration of 640.
    explicit HandleMedia(const HandleSoundMedia& m)
        : data_(m.data),
          offset_(m.offset),
          packetBytes_(m.bytesPerPacket),
          packetFrames_(m.framesPerPacket),
          packets_(m.length / m.bytesPerPacket) {
        duration = int64_t(packets_) * packetFrames_;
    }
    OSErr Plan(int64_t time, uint64_t byteLimit, uint32_t sampleLimit,
               RunPlan* plan) const override {
        return PlanUnits(time, byteLimit, sampleLimit, packets_, packetBytes_, packetFrames_, plan);
    }
    OSErr Read(const RunPlan& plan, uint8_t* dst) const override {
        // The handle may have been resized since: check the bytes are still there.
        Size size = GetHandleSize(data_);
        // firstSample counts packets from offset_: with an offset of 100 and 34-byte packets,
        // packet 10 begins at byte 440.
        uint64_t begin = offset_ + plan.firstSample * packetBytes_;
        if (MemError() != noErr || !*data_ || begin + plan.bytes() > uint64_t(size))
            return invalidDataRef;
        std::memmove(dst, *data_ + begin, size_t(plan.bytes()));
        return noErr;
    }

  private:
    Handle data_;
    uint64_t offset_;
    uint32_t packetBytes_;
    uint32_t packetFrames_;
    uint64_t packets_;
};

}  // namespace

Track AddHandleSoundTrack(Movie movie, const HandleSoundMedia& media) {
    std::shared_ptr<MovieObject> m = FindMovie(movie);
    if (!m) {
        Fail(invalidMovie);
        return nullptr;
    }
    // The zero checks must come before HandleMedia is built, since its constructor divides by the
    // packet size.
    if (!media.data || media.bytesPerPacket == 0 || media.framesPerPacket == 0 ||
        media.timeScale <= 0) {
        Fail(paramErr);
        return nullptr;
    }
    Size size = GetHandleSize(media.data);
    // MemError tells of the GetHandleSize just before it, so no other memory call may come
    // between. The sum is taken in 64 bits so that it cannot wrap past the size check.
    if (MemError() != noErr || uint64_t(media.offset) + media.length > uint64_t(size)) {
        Fail(invalidDataRef);
        return nullptr;
    }
    auto object = std::make_unique<HandleMedia>(media);
    object->mediaType = SoundMediaType;
    object->timeScale = media.timeScale;
    object->description = BuildSoundDescription(media.description, media.waveExtension);
    Track track = AddTrack(m.get(), std::move(object));
    SetMoviesError(noErr);
    return track;
}

Handle DefaultDataHandle(Movie movie) {
    std::shared_ptr<MovieObject> m = FindMovie(movie);
    if (!m || !m->defaultDataRef || m->defaultDataRefType != HandleDataHandlerSubType)
        return nullptr;
    // The block must hold a whole Handle and must not be purged before its bytes are copied out as
    // one.
    if (GetHandleSize(m->defaultDataRef) < Size(sizeof(Handle)) || !*m->defaultDataRef)
        return nullptr;
    Handle named = nullptr;
    std::memcpy(&named, *m->defaultDataRef, sizeof named);
    return named;
}

}  // namespace vorlane::movies
