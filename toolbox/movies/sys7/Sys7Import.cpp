// The importer for System 7 sound files: the first "snd " resource of the resource fork
// becomes one sound track whose sample data is appended to the movie's default data handle.
#include "movies/sys7/Sys7Import.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "diagnostics/Diagnostics.h"
#include "memory/Memory.h"
#include "movies/ForkReader.h"
#include "movies/MovieInternals.h"
#include "movies/MovieObjects.h"
#include "movies/sys7/SndResource.h"
#include "resources/ResourceFork.h"
#include "sound/DecompressionParams.h"
#include "sound/Sound.h"

namespace vorlane::movies {
namespace {

constexpr ResType kSoundResourceType = VL_FOURCC('s', 'n', 'd', ' ');

std::unique_ptr<resources::ResourceFork> OpenFork(const files::MacFileParts& parts) {
    if (!parts.resourceFork || parts.resourceFork->empty())
        return nullptr;
    OSErr err = noErr;
    return resources::ResourceFork::View(*parts.resourceFork, &err);
}

const char* CodecName(OSType format) {
    switch (format) {
        case kMACE3Compression:
            return "mace3";
        case kMACE6Compression:
            return "mace6";
        case kIMACompression:
            return "adpcm_ima_qt";
        case kULawCompression:
            return "pcm_mulaw";
        case kALawCompression:
            return "pcm_alaw";
        default:
            return nullptr;
    }
}

// Compressed sounds carry their packet geometry to the converter in a "wave" extension; PCM
// needs none.
std::vector<uint8_t> WaveExtension(const sys7::SndSound& sound) {
    const char* codec = CodecName(sound.dataFormat);
    if (!codec)
        return {};
    sound::DecompressionParams params;
    params.format = sound.dataFormat;
    params.codecName = codec;
    params.sampleRate = sound.sampleRate >> 16;
    params.channels = sound.numChannels;
    params.blockAlign = int32_t(sound.bytesPerPacket);
    params.frameSize = int32_t(sound.framesPerPacket);
    return sound::EncodeDecompressionParams(params);
}

HandleSoundMedia MediaFor(const sys7::SndSound& sound, Handle data, uint32_t offset) {
    HandleSoundMedia media;
    media.data = data;
    media.offset = offset;
    media.length = sound.dataLength;
    SoundDescription& d = media.description;
    d.descSize = sizeof(SoundDescription);
    d.dataFormat = sound.dataFormat;
    d.dataRefIndex = 1;
    d.numChannels = SInt16(sound.numChannels);
    d.sampleSize = SInt16(sound.sampleSize);
    d.compressionID = sound.compressionID;
    d.sampleRate = sound.sampleRate;
    media.bytesPerPacket = sound.bytesPerPacket;
    media.framesPerPacket = sound.framesPerPacket;
    media.timeScale = TimeScale(sound.sampleRate >> 16);
    media.waveExtension = WaveExtension(sound);
    return media;
}

// Appends the bytes at to the handle, read from their file; the handle is left as it was when
// they cannot all be read (the file changed since its fork was read).
OSErr ReadIntoHandle(const files::ForkSource& at, Handle data, Size before) {
    OSErr err = noErr;
    auto reader = ForkReader::Open(at, &err);
    if (!reader)
        return err;
    SetHandleSize(data, before + Size(at.length));
    if (OSErr memErr = MemError(); memErr != noErr)
        return memErr;
    if (!reader->Read(0, *data + before, size_t(at.length))) {
        SetHandleSize(data, before);
        return ioErr;
    }
    return noErr;
}

}  // namespace

OSErr ImportSystem7Sound(files::MacFileParts parts, Movie movie) {
    auto fork = OpenFork(parts);
    if (!fork)
        return noMovieFound;
    auto resource = fork->GetIndexed(kSoundResourceType, 1);
    if (!resource)
        return noMovieFound;

    const SInt16 resourceId = resource->id;
    sys7::SndSound sound;
    std::string why;
    OSErr err = sys7::ParseSndResource(resource->data, &sound, &why);
    if (err != noErr) {
        const std::string& path = parts.path.empty() ? parts.dataFork.path : parts.path;
        diag::FileFailed(path, diag::Reason::kCannotDecode,
                         "\"snd \" resource " + std::to_string(resource->id) + ": " + why);
        return err;
    }

    Handle data = DefaultDataHandle(movie);
    if (!data) {
        // A reference the movie could not keep for want of memory is reported as such.
        std::shared_ptr<MovieObject> m = FindMovie(movie);
        return m && m->defaultDataRefError != noErr ? m->defaultDataRefError : OSErr(dataNoDataRef);
    }
    Size before = GetHandleSize(data);
    if (OSErr memErr = MemError(); memErr != noErr)
        return memErr;
    if (uint64_t(before) + sound.dataLength > uint64_t(INT32_MAX))
        return memFullErr;

    const uint8_t* samples = resource->data.data() + sound.dataOffset;
    if (parts.resourceForkAt) {
        files::ForkSource at = *parts.resourceForkAt;
        at.offset += uint64_t(samples - parts.resourceFork->data());
        at.length = sound.dataLength;
        resource.reset();
        fork.reset();
        parts.resourceFork.reset();
        err = ReadIntoHandle(at, data, before);
    } else {
        err = PtrAndHand(samples, data, long(sound.dataLength));
    }
    if (err != noErr)
        return err;
    if (!AddHandleSoundTrack(movie, MediaFor(sound, data, uint32_t(before)))) {
        err = GetMoviesError();
        SetHandleSize(data, before);  // leave the handle as it was
        return err != noErr ? err : OSErr(invalidTrack);
    }
    diag::Verbosef("movie", "imported from \"snd \" resource %d: %u bytes of sound data",
                   int(resourceId), unsigned(sound.dataLength));
    return noErr;
}

bool HasSoundResources(const files::MacFileParts& parts) {
    auto fork = OpenFork(parts);
    return fork && fork->Count(kSoundResourceType) > 0;
}

}  // namespace vorlane::movies
