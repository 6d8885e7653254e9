// The importer for System 7 sound files: the first "snd " resource of the resource fork (or,
// without one, a data fork that is a "snd " resource on its own) becomes one sound track whose
// sample data is appended to the movie's default data handle. A sampled sound's data is used
// as it stands; a synthesized one is rendered into 16-bit sound first.
#include "movies/sys7/Sys7Import.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "files/ContentType.h"
#include "formats/Codecs.h"
#include "memory/Memory.h"
#include "movies/ForkReader.h"
#include "movies/MovieInternals.h"
#include "movies/MovieObjects.h"
#include "movies/sys7/SndResource.h"
#include "movies/sys7/SndSynth.h"
#include "resources/ResourceFork.h"
#include "sound/DecompressionParams.h"
#include "sound/Sound.h"

namespace vorlane::movies {
namespace {

constexpr ResType kSoundResourceType = VL_FOURCC('s', 'n', 'd', ' ');
// The most of a data fork read as one "snd " resource.
constexpr uint64_t kMaxResourceFileBytes = 64u << 20;
// The longest synthesized sound rendered: ten minutes.
constexpr uint32_t kMaxSynthFrames = 600 * (sys7::kSynthRate >> 16);

// The first bytes of the data fork, as many as the content rules look at.
std::vector<uint8_t> DataForkHead(const files::MacFileParts& parts) {
    OSErr err = noErr;
    auto reader = parts.dataFork.empty() ? nullptr : ForkReader::Open(parts.dataFork, &err);
    if (!reader)
        return {};
    std::vector<uint8_t> head(
        size_t(std::min<uint64_t>(reader->size(), files::kContentTypeHeadBytes)));
    if (!reader->Read(0, head.data(), head.size()))
        return {};
    return head;
}

// The whole data fork, when it is a "snd " resource; *err says why not when it is one that
// cannot be read (larger than kMaxResourceFileBytes, or changed while read).
std::optional<std::vector<uint8_t>> DataForkResource(const files::MacFileParts& parts, OSErr* err,
                                                     std::string* why) {
    *err = noMovieFound;
    if (!files::IsSoundResourceData(DataForkHead(parts)))
        return std::nullopt;
    auto reader = ForkReader::Open(parts.dataFork, err);
    if (!reader) {
        *why = "cannot be read";
        return std::nullopt;
    }
    if (reader->size() > kMaxResourceFileBytes) {
        *err = badFormat;
        *why = "larger than 64 MiB";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size_t(reader->size()));
    if (!reader->Read(0, bytes.data(), bytes.size())) {
        *err = ioErr;
        *why = "cannot be read";
        return std::nullopt;
    }
    return bytes;
}

const char* FormatName(const sys7::SndSound& sound) {
    switch (sound.dataFormat) {
        case k8BitOffsetBinaryFormat:
            return "8-bit offset binary";
        case k16BitBigEndianFormat:
            return sound.sampleSize == 8 ? "8-bit signed" : "big-endian PCM";
        case k16BitLittleEndianFormat:
            return "little-endian PCM";
        case kMACE3Compression:
            return "MACE 3:1";
        case kMACE6Compression:
            return "MACE 6:1";
        case kIMACompression:
            return "IMA 4:1";
        case kULawCompression:
            return "mu-law";
        case kALawCompression:
            return "A-law";
        default:
            return "compressed";
    }
}

std::unique_ptr<resources::ResourceFork> OpenFork(const files::MacFileParts& parts) {
    if (!parts.resourceFork || parts.resourceFork->empty())
        return nullptr;
    OSErr err = noErr;
    return resources::ResourceFork::View(*parts.resourceFork, &err);
}

// The codec of a classic compression, by libavcodec's name; nothing for uncompressed sound.
const char* CompressionCodecName(OSType format) {
    switch (format) {
        case kMACE3Compression:
        case kMACE6Compression:
        case kIMACompression:
        case kULawCompression:
        case kALawCompression:
            return formats::CodecByCode(format)->name;
        default:
            return nullptr;
    }
}

// Compressed sounds carry their packet geometry to the converter in a "wave" extension; PCM
// needs none.
std::vector<uint8_t> WaveExtension(const sys7::SndSound& sound) {
    const char* codec = CompressionCodecName(sound.dataFormat);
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

// One verbose line: the resource that plays, and how it was stored.
void SayWhichResource(const resources::Resource& r) {
    if (!diag::VerboseOn())
        return;
    std::string text = "plays \"snd \" resource " + std::to_string(r.id);
    if (!r.name.empty())
        text += " \"" + diag::Printable(r.name) + "\"";
    if (!r.compressed) {
        text += ", stored uncompressed, " + std::to_string(r.data.size()) + " bytes";
    } else if (r.error == noErr) {
        text += ", stored compressed with 'dcmp' " + std::to_string(*r.dcmp) + ": " +
                std::to_string(r.storedLength) + " bytes decompressed to " +
                std::to_string(r.data.size());
    } else {
        text += ", stored compressed, " + std::to_string(r.storedLength) + " bytes: " + r.problem;
    }
    diag::Verbose("resource", text);
}

}  // namespace

OSErr ImportSystem7Sound(files::MacFileParts parts, Movie movie) {
    auto fork = OpenFork(parts);
    std::optional<resources::Resource> resource;
    if (fork)
        resource = fork->GetIndexed(kSoundResourceType, 1);
    std::optional<std::vector<uint8_t>> wholeFile;  // the data fork, when it is the resource
    const std::string& path = parts.path.empty() ? parts.dataFork.path : parts.path;
    if (!resource) {
        OSErr readErr = noErr;
        std::string why;
        wholeFile = DataForkResource(parts, &readErr, &why);
        if (!wholeFile) {
            if (readErr != noMovieFound)
                diag::FileFailed(
                    path,
                    readErr == ioErr ? diag::Reason::kUnreadable : diag::Reason::kCannotDecode,
                    "\"snd \" resource in the data fork " + why);
            else  // the same words whichever carrier brought it: a sound file without a sound
                diag::FileFailed(path, diag::Reason::kHoldsNoSound);
            return readErr;
        }
    }
    const std::span<const uint8_t> bytes = resource ? resource->data : *wholeFile;
    const std::string label = resource ? "\"snd \" resource " + std::to_string(resource->id)
                                       : std::string("\"snd \" resource in the data fork");

    if (resource)
        SayWhichResource(*resource);
    if (resource && resource->error != noErr) {
        diag::FileFailed(
            path,
            resource->error == memFullErr ? diag::Reason::kOutOfMemory
                                          : diag::Reason::kCannotDecode,
            "\"snd \" resource " + std::to_string(resource->id) + ": " + resource->problem);
        // Damage reaches the program as any unreadable sound does.
        return resource->error == memFullErr ? OSErr(memFullErr) : OSErr(badFormat);
    }

    sys7::SndSound sound;
    sys7::SynthesizedSound synthesized;
    std::string why;
    OSErr err = sys7::ParseSndResource(bytes, &sound, &why);
    const bool synth = err != noErr && sys7::NamesSynthesizer(bytes);
    if (synth) {
        err = sys7::RenderSynthesizedSnd(bytes, kMaxSynthFrames, &synthesized, &why);
        if (err == noErr) {
            sound = sys7::SndSound{};
            sound.dataFormat = k16BitBigEndianFormat;
            sound.numChannels = 1;
            sound.sampleSize = 16;
            sound.sampleRate = sys7::kSynthRate;
            sound.compressionID = notCompressed;
            sound.bytesPerPacket = 2;
            sound.framesPerPacket = 1;
            sound.dataLength = uint32_t(synthesized.samples.size());
        }
    }
    if (err != noErr) {
        diag::FileFailed(path, diag::Reason::kCannotDecode, label + ": " + why);
        return err;
    }
    if (synth) {
        diag::Verbosef("movie",
                       "%s: synthesized, %s synthesizer, %u note%s rendered at %u Hz: %u frames",
                       label.c_str(),
                       synthesized.synth == sys7::kSquareWaveSynth ? "square-wave" : "wave-table",
                       synthesized.notes, synthesized.notes == 1 ? "" : "s",
                       unsigned(sys7::kSynthRate >> 16), sound.dataLength / 2);
    } else {
        diag::Verbosef("movie", "%s: sampled, format %u, %s, %u-bit, %u channel%s at %u Hz",
                       label.c_str(), unsigned(bytes[1]), FormatName(sound),
                       unsigned(sound.sampleSize), unsigned(sound.numChannels),
                       sound.numChannels == 1 ? "" : "s", unsigned(sound.sampleRate >> 16));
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

    if (synth) {
        err = PtrAndHand(synthesized.samples.data(), data, long(sound.dataLength));
    } else if (resource && parts.resourceForkAt && resource->InFork()) {
        // Samples stored as they are in a file are read from there; decompressed ones are copied.
        const uint8_t* samples = bytes.data() + sound.dataOffset;
        files::ForkSource at = *parts.resourceForkAt;
        at.offset += uint64_t(samples - parts.resourceFork->data());
        at.length = sound.dataLength;
        resource.reset();
        fork.reset();
        parts.resourceFork.reset();
        err = ReadIntoHandle(at, data, before);
    } else {
        err = PtrAndHand(bytes.data() + sound.dataOffset, data, long(sound.dataLength));
    }
    if (err != noErr)
        return err;
    if (!AddHandleSoundTrack(movie, MediaFor(sound, data, uint32_t(before)))) {
        err = GetMoviesError();
        SetHandleSize(data, before);  // leave the handle as it was
        return err != noErr ? err : OSErr(invalidTrack);
    }
    return noErr;
}

bool HasSoundResources(const files::MacFileParts& parts) {
    auto fork = OpenFork(parts);
    return fork && fork->Count(kSoundResourceType) > 0;
}

bool DataForkIsSoundResource(const files::MacFileParts& parts) {
    return files::IsSoundResourceData(DataForkHead(parts));
}

}  // namespace vorlane::movies
