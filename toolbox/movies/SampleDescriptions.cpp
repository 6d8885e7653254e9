/*
 * Builds sound descriptions and serves them to callers through two Toolbox entry points. The
 * builder produces the flat bytes of a record plus an optional wave atom. One entry point copies a
 * media's stored description bytes into a caller's handle, and the other walks the atoms behind
 * such a record and hands back the contents of the first one of a wanted type. Both entry points
 * run their bodies inside Guarded and report errors through Fail.
 */
#include "movies/SampleDescriptions.h"

#include "core/ByteOrder.h"

#include <cstring>

#include "diagnostics/Guarded.h"
#include "memory/Memory.h"
#include "movies/MovieObjects.h"

namespace vorlane::movies {
namespace {}  // namespace

std::vector<uint8_t> BuildSoundDescription(SoundDescription fields, std::span<const uint8_t> wave) {
    // An empty wave adds no atom at all, not an atom with an empty body. With 10 bytes of wave the
    // atom takes 18, and both its own size field and descSize count the 8-byte header.
    size_t total = sizeof(SoundDescription) + (wave.empty() ? 0 : 8 + wave.size());
    std::vector<uint8_t> out(total);
    // Set before the copy below, so that the bytes in out carry the final size whatever the caller
    // left in the field.
    fields.descSize = SInt32(total);
    std::memcpy(out.data(), &fields, sizeof fields);
    if (!wave.empty()) {
        uint8_t* atom = out.data() + sizeof fields;
        bytes::PutU32(std::span<uint8_t>(atom, 8), 0, uint32_t(8 + wave.size()));
        bytes::PutU32(std::span<uint8_t>(atom, 8), 4, kWaveExtensionType);
        std::memcpy(atom + 8, wave.data(), wave.size());
    }
    return out;
}

}  // namespace vorlane::movies

using namespace vorlane::movies;

extern "C" void GetMediaSampleDescription(Media theMedia, SInt32 index,
                                          SampleDescriptionHandle descH) {
    vorlane::diag::Guarded(
        "GetMediaSampleDescription",
        [&] {
            std::shared_ptr<MediaObject> media = FindMedia(theMedia);
            if (!media) {
                Fail(invalidMedia);
                return;
            }
            // Index is 1-based and a media has a single description here, so any other index is
            // refused.
            if (index != 1 || !descH || media->description.empty()) {
                Fail(paramErr);
                return;
            }
            Size size = Size(media->description.size());
            if (GetHandleSize(descH) != size) {
                SetHandleSize(descH, size);
                if (OSErr err = MemError(); err != noErr) {
                    Fail(err);
                    return;
                }
            }
            // descH is dereferenced only after the resize, which may have moved the block.
            std::memcpy(*descH, media->description.data(), media->description.size());
            SetMoviesError(noErr);
        },
        [](OSErr err) { Fail(err); });
}

extern "C" OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension,
                                              OSType idType) {
    return vorlane::diag::Guarded(
        "GetSoundDescriptionExtension",
        [&]() -> OSErr {
            if (!desc || !*desc || !extension)
                return Fail(paramErr);
            Size handleSize = GetHandleSize(reinterpret_cast<Handle>(desc));
            if (MemError() != noErr || handleSize < Size(sizeof(SoundDescription)))
                return Fail(paramErr);
            // Walk the atoms inside both the record's own size and the block's.
            std::span<const uint8_t> record(reinterpret_cast<const uint8_t*>(*desc),
                                            size_t(handleSize));
            SInt32 descSize = (*desc)->descSize;
            size_t end = size_t(handleSize);
            // A descSize smaller than the record is ignored and the handle's size bounds the walk.
            // Either way end is at least sizeof(SoundDescription), so end - pos cannot wrap.
            if (descSize >= SInt32(sizeof(SoundDescription)) && size_t(descSize) < end)
                end = size_t(descSize);
            size_t pos = sizeof(SoundDescription);
            while (end - pos >= 8) {
                uint32_t size = vorlane::bytes::U32(record, pos);
                uint32_t type = vorlane::bytes::U32(record, pos + 4);
                // A size below 8 would stall the walk or step into the atom's own header, and one
                // past end would read outside the block. Either ends the search with the same
                // paramErr as a missing type.
                if (size < 8 || size > end - pos)
                    break;
                if (type == idType) {
                    size_t payload = size - 8;
                    Handle h = *extension;
                    // A null *extension gets a new handle, while an existing one is resized and
                    // overwritten. *extension is not assigned until the allocation has succeeded.
                    if (!h) {
                        h = NewHandle(Size(payload));
                    } else {
                        SetHandleSize(h, Size(payload));
                    }
                    if (OSErr err = MemError(); err != noErr || !h)
                        return Fail(err != noErr ? err : OSErr(memFullErr));
                    // The description may have moved if it shares the heap: take its address again.
                    record = {reinterpret_cast<const uint8_t*>(*desc), size_t(handleSize)};
                    if (payload)
                        std::memcpy(*h, record.data() + pos + 8, payload);
                    *extension = h;
                    return Fail(noErr);
                }
                pos += size;
            }
            return Fail(paramErr);
        },
        [](OSErr err) { return Fail(err); });
}
