// The Component Manager's part of the Movie Toolbox: a small table of components by type and
// subtype, and the movie importer for System 7 sound files.
#include <memory>

#include "core/LiveTable.h"
#include "diagnostics/Guarded.h"
#include "files/carriers/MacFile.h"
#include "movies/MovieFiles.h"
#include "movies/MovieObjects.h"
#include "movies/sys7/Sys7Import.h"

namespace vorlane::movies {
namespace {

// An open component, kept under its handle in the instance table. MovieImportFile checks the type
// before it imports anything.
struct ComponentObject {
    OSType type = 0;
    OSType subType = 0;
};

// A kind of component that can be opened: OpenADefaultComponent needs both fields to match a row.
struct ComponentEntry {
    OSType type;
    OSType subType;
};

constexpr ComponentEntry kComponents[] = {
    {MovieImportType, kQTFileTypeSystemSevenSound},
};

// Made at the first call and not deleted, so the table stays usable while other static objects are
// being destroyed at exit.
LiveTable<ComponentObject>& TheInstances() {
    static auto* instances = new LiveTable<ComponentObject>;
    return *instances;
}

// The caller gets its own share of the instance, so the object lives until that share goes, even
// if the handle is closed meanwhile. An empty pointer means there is no such instance.
std::shared_ptr<ComponentObject> FindInstance(ComponentInstance ci) {
    return TheInstances().Find(ci);
}

constexpr SInt32 movieImportResultUsedMultipleTracks = 8;

}  // namespace
}  // namespace vorlane::movies

using namespace vorlane::movies;

extern "C" OSErr OpenADefaultComponent(OSType componentType, OSType componentSubType,
                                       ComponentInstance* ci) {
    return vorlane::diag::Guarded(
        "OpenADefaultComponent",
        [&]() -> OSErr {
            // There is nowhere to put a handle without ci. Once past this check *ci is cleared, so
            // a failed search leaves a null handle and not the caller's old value.
            if (!ci)
                return Fail(paramErr);
            *ci = nullptr;
            // Tells the two failures apart: a type that is in no row gives badComponentType, a
            // known type without the wanted subtype gives cantFindHandler.
            bool typeKnown = false;
            for (const auto& entry : kComponents) {
                if (entry.type != componentType)
                    continue;
                typeKnown = true;
                if (entry.subType != componentSubType)
                    continue;
                auto object = std::make_unique<ComponentObject>();
                object->type = componentType;
                object->subType = componentSubType;
                *ci = reinterpret_cast<ComponentInstance>(object.get());
                // The handle is the object's own address. It is taken before the move, which
                // empties the unique_ptr but leaves the object where it is.
                TheInstances().Add(*ci, std::move(object));
                return Fail(noErr);
            }
            return Fail(typeKnown ? cantFindHandler : badComponentType);
        },
        [](OSErr err) { return Fail(err); });
}

extern "C" OSErr CloseComponent(ComponentInstance aComponentInstance) {
    if (!TheInstances().Remove(aComponentInstance))
        return Fail(OSErr(invalidComponentID));
    return Fail(noErr);
}

// Imports into an existing movie and reports what was added by comparing its track list before and
// after ImportSystem7Sound.
extern "C" ComponentResult MovieImportFile(MovieImportComponent ci, const FSSpec* theFile,
                                           Movie theMovie, Track targetTrack, Track* usedTrack,
                                           TimeValue atTime, TimeValue* addedDuration,
                                           SInt32 inFlags, SInt32* outFlags) {
    return vorlane::diag::Guarded(
        "MovieImportFile",
        [&]() -> ComponentResult {
            (void)targetTrack;
            (void)atTime;
            (void)inFlags;
            // The three results are optional and are cleared before the first check, so an early
            // failure leaves null and zeros in those the caller passed.
            if (usedTrack)
                *usedTrack = nullptr;
            if (addedDuration)
                *addedDuration = 0;
            if (outFlags)
                *outFlags = 0;
            std::shared_ptr<ComponentObject> component = FindInstance(ci);
            // badComponentInstance is a 32-bit result that an OSErr cannot hold, so the movie
            // error is set separately, as paramErr.
            if (!component || component->type != MovieImportType) {
                SetMoviesError(paramErr);
                return badComponentInstance;
            }
            // This share keeps the movie alive through the import and the look at its tracks.
            std::shared_ptr<MovieObject> movie = FindMovie(theMovie);
            if (!movie)
                return Fail(invalidMovie);
            std::string path;
            if (OSErr err = ExistingFilePath(theFile, &path); err != noErr)
                return Fail(err);
            // New tracks are expected at the end of the list. With 2 tracks before the import, the
            // first new one is tracks[2].
            size_t before = movie->tracks.size();
            OSErr err = ImportSystem7Sound(vorlane::files::ReadMacFile(path), theMovie);
            if (err != noErr)
                return Fail(err);
            if (movie->tracks.size() > before) {
                TrackObject* first = movie->tracks[before].get();
                if (usedTrack)
                    *usedTrack = TrackRef(first);
                // The media's duration can be wider than a TimeValue, so it is held at INT32_MAX
                // and cannot wrap to a negative number.
                if (addedDuration)
                    *addedDuration = first->media->duration > INT32_MAX
                                         ? INT32_MAX
                                         : TimeValue(first->media->duration);
                // usedTrack can name one track only; the flag tells the caller that more than one
                // was added.
                if (outFlags && movie->tracks.size() > before + 1)
                    *outFlags = movieImportResultUsedMultipleTracks;
            }
            return Fail(noErr);
        },
        [](OSErr err) { return Fail(err); });
}
