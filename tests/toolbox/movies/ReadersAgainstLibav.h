// Shared by the tests of the header-read openers: a file opened by the opener loop (which tries
// the readers of our own first) against the same file opened through libavformat, and the
// helpers that make and read the files they compare.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "MovieTestSupport.h"
#include "movies/FileMovie.h"
#include "movies/ForkReader.h"
#include "movies/MovieObjects.h"

namespace movietest {

struct Opened {
    OSErr err = noErr;
    bool hasSound = false;
    Description description;
    Readback readback;
    TimeScale scale = 0;
    TimeValue duration = 0;
};

using Opener = OSErr (*)(const std::string& path, std::unique_ptr<vorlane::movies::MovieObject>*);

inline vorlane::files::ForkSource WholeFile(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return {path, 0, uint64_t(st.st_size), nullptr};
}

// Through the opener loop: our own readers first, libavformat for the rest.
inline OSErr OpenEither(const std::string& path,
                        std::unique_ptr<vorlane::movies::MovieObject>* movie) {
    std::string why;
    return vorlane::movies::OpenFileMovie(WholeFile(path), path, movie, &why);
}

inline OSErr OpenThroughLibav(const std::string& path,
                              std::unique_ptr<vorlane::movies::MovieObject>* movie) {
    std::string why;
    OSErr err = noErr;
    auto fork = vorlane::movies::ForkReader::Open(WholeFile(path), &err);
    if (!fork)
        return err;
    return vorlane::movies::OpenLibavFileMovie(fork, path, movie, &why);
}

// What the movie's first sound track gives; its error when it does not open.
inline Opened OpenWith(Opener open, const std::string& path) {
    Opened o;
    std::unique_ptr<vorlane::movies::MovieObject> object;
    o.err = open(path, &object);
    if (!object)
        return o;
    Movie movie = vorlane::movies::Register(std::move(object));
    if (Media media = FirstSoundMedia(movie)) {
        o.hasSound = true;
        o.description = Describe(media);
        o.readback = ReadAll(media);
        o.scale = GetMediaTimeScale(media);
        o.duration = GetMediaDuration(media);
    }
    DisposeMovie(movie);
    return o;
}

// The file opens as libavformat opens it, or fails as it fails; a file that must play opens,
// with sound, through both.
inline void ExpectSameMovie(const std::string& path, bool mustPlay = true) {
    Opened own = OpenWith(OpenEither, path);
    Opened libav = OpenWith(OpenThroughLibav, path);
    EXPECT_EQ(own.err, libav.err);
    if (mustPlay) {
        EXPECT_EQ(own.err, noErr) << path;
        EXPECT_TRUE(own.hasSound && libav.hasSound) << path;
        EXPECT_GT(own.duration, 0);
    }
    EXPECT_EQ(own.description.bytes, libav.description.bytes) << "sample description";
    EXPECT_EQ(own.scale, libav.scale);
    EXPECT_EQ(own.duration, libav.duration);
    EXPECT_EQ(own.readback.err, libav.readback.err);
    EXPECT_EQ(own.readback.samples, libav.readback.samples);
    EXPECT_TRUE(own.readback.bytes == libav.readback.bytes) << "sample bytes";
}

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = FixtureDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Whether a header reader (ReadPcmHeader, ReadQuickTimeSound, ...) takes the file at path.
template <class HeaderReader>
bool ReaderTakes(HeaderReader readHeader, const std::string& path) {
    const std::string bytes = Slurp(path);
    auto read = [&bytes](uint64_t pos, void* dst, size_t n) {
        if (pos > bytes.size() || n > bytes.size() - pos)
            return false;
        std::memcpy(dst, bytes.data() + pos, n);
        return true;
    };
    return readHeader(bytes.size(), read).has_value();
}

}  // namespace movietest
