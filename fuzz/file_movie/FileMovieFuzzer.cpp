// A file's data fork opened as a movie, whatever its bytes: through the header readers or
// libavformat, only the sound containers, every sample of every sound track read back from the
// start (Ogg and Matroska packets read again through libavformat as they are fetched). Any
// sample read must lie within its track, and reading never goes past the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "movies/FileMovie.h"
#include "movies/MovieObjects.h"

namespace {

constexpr uint64_t kRunBytes = 64 * 1024;

void ReadTrack(const vorlane::movies::MediaObject& media) {
    std::vector<uint8_t> buffer;
    int64_t time = 0;
    // Each run moves time forward; a bounded number of runs keeps one input quick.
    for (int runs = 0; runs < 4096 && time < media.duration; ++runs) {
        vorlane::movies::RunPlan plan;
        if (media.Plan(time, kRunBytes, 0, &plan) != noErr || plan.count == 0)
            return;
        if (plan.startTime > time || plan.durationPerSample <= 0)
            __builtin_trap();
        buffer.resize(size_t(plan.bytes()));
        if (media.Read(plan, buffer.data()) != noErr)
            return;
        time = plan.startTime + int64_t(plan.count) * plan.durationPerSample;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorlane::files::ForkSource source;
    source.bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    source.length = size;
    std::unique_ptr<vorlane::movies::MovieObject> movie;
    std::string why;
    if (vorlane::movies::OpenFileMovie(source, "fuzz.wav", &movie, &why) != noErr || !movie)
        return 0;
    for (const auto& track : movie->tracks)
        if (track->media && track->media->mediaType == SoundMediaType)
            ReadTrack(*track->media);
    return 0;
}
