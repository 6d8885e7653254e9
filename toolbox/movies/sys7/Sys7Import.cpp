// The importer for System 7 sound files: the first "snd " resource of the resource fork (or,
// for a file with no such fork, the data fork when it is one "snd " resource) becomes one
// sound track whose sample data is appended to the movie's default data handle.
#include "movies/sys7/Sys7Import.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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
// A data fork read whole as one "snd " resource: what a resource fork may hold at most.
constexpr uint64_t kMaxDataForkResource = 32u << 20;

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

// The data fork's bytes, when it may be one "snd " resource read whole (not empty, not over
// the limit, and read in full).
std::optional<std::vector<uint8_t>> ReadDataFork(const files::ForkSource& source) {
    if (source.empty() || source.length > kMaxDataForkResource)
        return std::nullopt;
    OSErr err = noErr;
    auto reader = ForkReader::Open(source, &err);
    if (!reader)
        return std::nullopt;
    std::vector<uint8_t> bytes(size_t(reader->size()));
    if (!reader->Read(0, bytes.data(), bytes.size()))
        return std::nullopt;
    return bytes;
}

OSErr AddSoundTrack(const sys7::SndSound& sound, Movie movie, Handle data, Size before) {
    if (!AddHandleSoundTrack(movie, MediaFor(sound, data, uint32_t(before)))) {
        OSErr err = GetMoviesError();
        SetHandleSize(data, before);  // leave the handle as it was
        return err != noErr ? err : OSErr(invalidTrack);
    }
    return noErr;
}

// The handle the samples go to and its size before them; an error when there is none.
OSErr TargetHandle(Movie movie, uint32_t dataLength, Handle* data, Size* before) {
    *data = DefaultDataHandle(movie);
    if (!*data) {
        // A reference the movie could not keep for want of memory is reported as such.
        std::shared_ptr<MovieObject> m = FindMovie(movie);
        return m && m->defaultDataRefError != noErr ? m->defaultDataRefError : OSErr(dataNoDataRef);
    }
    *before = GetHandleSize(*data);
    if (OSErr memErr = MemError(); memErr != noErr)
        return memErr;
    if (uint64_t(*before) + dataLength > uint64_t(INT32_MAX))
        return memFullErr;
    return noErr;
}

// A file that is one "snd " resource: its data fork parsed as the resource.
OSErr ImportDataForkSound(const files::MacFileParts& parts, Movie movie) {
    auto bytes = ReadDataFork(parts.dataFork);
    if (!bytes)
        return noMovieFound;
    sys7::SndSound sound;
    std::string why;
    if (sys7::ParseSndResource(*bytes, &sound, &why) != noErr) {
        diag::Verbose("import", "the data fork is not one \"snd \" resource: " + why);
        return noMovieFound;
    }
    diag::Verbose("import", "the data fork is one \"snd \" resource");
    Handle data = nullptr;
    Size before = 0;
    if (OSErr err = TargetHandle(movie, sound.dataLength, &data, &before); err != noErr)
        return err;
    if (OSErr err = PtrAndHand(bytes->data() + sound.dataOffset, data, long(sound.dataLength));
        err != noErr)
        return err;
    return AddSoundTrack(sound, movie, data, before);
}

}  // namespace

OSErr ImportSystem7Sound(files::MacFileParts parts, Movie movie) {
    auto fork = OpenFork(parts);
    std::optional<resources::Resource> resource;
    if (fork)
        resource = fork->GetIndexed(kSoundResourceType, 1);
    if (!resource)
        return ImportDataForkSound(parts, movie);

    sys7::SndSound sound;
    std::string why;
    OSErr err = sys7::ParseSndResource(resource->data, &sound, &why);
    if (err != noErr) {
        const std::string& path = parts.path.empty() ? parts.dataFork.path : parts.path;
        diag::FileFailed(path, diag::Reason::kCannotDecode,
                         "\"snd \" resource " + std::to_string(resource->id) + ": " + why);
        return err;
    }

    Handle data = nullptr;
    Size before = 0;
    if (err = TargetHandle(movie, sound.dataLength, &data, &before); err != noErr)
        return err;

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
    return AddSoundTrack(sound, movie, data, before);
}

bool HasSoundResources(const files::MacFileParts& parts) {
    auto fork = OpenFork(parts);
    return fork && fork->Count(kSoundResourceType) > 0;
}

}  // namespace vorlane::movies
