// Shared by the movie toolbox tests: sound files made with the ffmpeg tool at test time,
// reference data from ffmpeg and ffprobe, and the toolbox calls that open and read a movie.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../tools/common/RunProgram.h"
#include "TestSupport.h"
#include "files/FilePaths.h"
#include "memory/Memory.h"
#include "movies/Movies.h"
#include "sound/DecompressionParams.h"

namespace movietest {

// Standard output of a program run without a shell; nothing when it fails.
inline std::optional<std::string> Run(const std::vector<std::string>& args) {
    return vorlane::tools::RunAndCapture(args);
}

// A folder of this test process's own under the build tree, removed when the process ends. Made
// afresh each time (not named by process id, which the system reuses), so that no test ever
// picks up another's file of the same name.
inline std::string FixtureDir() {
    // Never destroyed, so that the exit handler below can still read it.
    static const std::string* dir = [] {
        std::string root = std::string(VORLANE_BINARY_DIR) + "/test-fixtures";
        Run({"mkdir", "-p", root});
        auto* made = new std::string(root + "/movies-XXXXXX");
        if (!mkdtemp(made->data()))
            ADD_FAILURE() << "cannot make a folder under " << root;
        return made;
    }();
    static const bool removedAtExit = (std::atexit([] { Run({"rm", "-rf", *dir}); }), true);
    (void)removedAtExit;
    return *dir;
}

// FixtureDir()/name made by ffmpeg with args (between "-y" and the output name), once.
inline std::string Make(const std::string& name, const std::vector<std::string>& args) {
    std::string path = FixtureDir() + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return path;
    std::vector<std::string> cmd = {"timeout", "60", "ffmpeg", "-v", "error", "-y"};
    cmd.insert(cmd.end(), args.begin(), args.end());
    cmd.push_back(path);
    EXPECT_TRUE(Run(cmd)) << "ffmpeg could not make " << name;
    return path;
}

// A sine tone as lavfi input: the start of every generated sound file.
inline std::vector<std::string> Tone(int rate, double seconds, int channels = 1,
                                     int frequency = 440) {
    std::ostringstream src;
    src << "sine=frequency=" << frequency << ":sample_rate=" << rate << ":duration=" << seconds;
    std::vector<std::string> a = {"-f", "lavfi", "-i", src.str()};
    if (channels > 1) {
        a.push_back("-ac");
        a.push_back(std::to_string(channels));
    }
    return a;
}

// The name of a case that gtest prints: its file name, what is not a letter or digit made '_'.
struct FileCaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return testsupport::CaseName(info.param.file);
    }
};

inline std::vector<std::string> Concat(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string FourCCText(OSType code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((code >> shift) & 0xFF);
    return s;
}

// Opens path as a movie the way the program does. *err gets the first failure.
inline Movie OpenMovie(const std::string& path, OSErr* err) {
    FSSpec spec{};
    *err = vorlane::files::SpecFromPath(path, &spec);
    if (*err != noErr)
        return nullptr;
    SInt16 refNum = 0;
    *err = OpenMovieFile(&spec, &refNum, fsRdPerm);
    if (*err != noErr)
        return nullptr;
    Movie movie = nullptr;
    SInt16 resId = 0;
    Boolean changed = false;
    *err = NewMovieFromFile(&movie, refNum, &resId, nullptr, newMovieActive, &changed);
    CloseMovieFile(refNum);
    return movie;
}

inline Media FirstSoundMedia(Movie movie) {
    Track track = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
    return track ? GetTrackMedia(track) : nullptr;
}

struct Description {
    SoundDescription fields{};
    std::vector<uint8_t> bytes;
    std::optional<vorlane::sound::DecompressionParams> wave;
    bool hasWave = false;
};

inline Description Describe(Media media) {
    Description d;
    Handle h = NewHandle(0);
    GetMediaSampleDescription(media, 1, h);
    EXPECT_EQ(GetMoviesError(), noErr);
    Size size = GetHandleSize(h);
    EXPECT_GE(size, Size(sizeof(SoundDescription)));
    if (size >= Size(sizeof(SoundDescription))) {
        std::memcpy(&d.fields, *h, sizeof d.fields);
        d.bytes.assign(*h, *h + size);
    }
    Handle ext = NewHandle(0);
    if (GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(h), &ext,
                                     VL_FOURCC('w', 'a', 'v', 'e')) == noErr) {
        d.hasWave = true;
        auto* p = reinterpret_cast<const uint8_t*>(*ext);
        d.wave = vorlane::sound::DecodeDecompressionParams({p, size_t(GetHandleSize(ext))});
    }
    DisposeHandle(ext);
    DisposeHandle(h);
    return d;
}

struct Readback {
    OSErr err = noErr;
    std::string bytes;
    std::vector<uint32_t> sampleSizes;  // one entry per sample
    long long samples = 0;
    int64_t endTime = 0;
};

// Reads every run from time 0 to the media's end as the program's feed does, through one
// locked block of limit bytes.
inline Readback ReadAll(Media media, SInt32 limit = 65536) {
    Readback r;
    TimeValue duration = GetMediaDuration(media);
    Handle h = NewHandle(limit);
    HLock(h);
    Ptr block = *h;
    TimeValue t = 0;
    while (t < duration) {
        SInt32 size = 0, count = 0;
        TimeValue start = -1, each = 0;
        r.err = GetMediaSample(media, h, limit, &size, t, &start, &each, nullptr, nullptr, 0,
                               &count, nullptr);
        if (r.err != noErr)
            break;
        EXPECT_EQ(*h, block) << "the locked block moved";
        EXPECT_GT(count, 0);
        EXPECT_LE(size, limit);
        EXPECT_EQ(start, t) << "runs read in order start where the last one ended";
        EXPECT_EQ(size % count, 0) << "a run's samples share one size";
        if (count <= 0 || size <= 0)
            break;
        r.bytes.append(*h, size_t(size));
        for (SInt32 i = 0; i < count; ++i)
            r.sampleSizes.push_back(uint32_t(size / count));
        r.samples += count;
        t = start + each * count;
    }
    r.endTime = t;
    HUnlock(h);
    DisposeHandle(h);
    return r;
}

// The first sound stream's bytes as ffmpeg copies them: raw PCM or the packets back to back.
inline std::string StreamBytes(const std::string& path, const std::string& muxer, int stream = 0) {
    auto out = Run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:" + std::to_string(stream),
                    "-c", "copy", "-f", muxer, "-"});
    EXPECT_TRUE(out) << "ffmpeg could not copy " << path;
    return out.value_or("");
}

// One value per packet of the first sound stream (entry: "size" or "duration").
inline std::vector<long long> ProbePackets(const std::string& path, const std::string& entry) {
    std::vector<long long> values;
    auto out = Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                    "packet=" + entry, "-of", "csv=p=0", path});
    EXPECT_TRUE(out);
    std::istringstream in(out.value_or(""));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            values.push_back(std::atoll(line.c_str()));
    return values;
}

// A value of the first sound stream from ffprobe -show_streams.
inline std::string ProbeStream(const std::string& path, const std::string& entry, int stream = 0) {
    auto out = Run({"ffprobe", "-v", "error", "-select_streams", "a:" + std::to_string(stream),
                    "-show_entries", "stream=" + entry, "-of", "default=nw=1:nk=1", path});
    std::string s = out.value_or("");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

}  // namespace movietest
