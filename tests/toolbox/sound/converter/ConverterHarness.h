// Drives a sound converter the way the player does: a fill procedure hands it runs of media
// samples (consecutive samples of one size and one duration, as many as fit in the source
// block) described by an ExtendedSoundComponentData, and output buffers are filled until a call
// reports no left-over data. Media come from files that the ffmpeg tool writes at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "movies/Movies.h"
#include "sound/DecompressionParams.h"
#include "sound/Sound.h"

namespace converter_test {

// Consecutive samples of one size and one duration (media time units).
struct SampleRun {
    uint32_t bytes = 0;
    uint32_t duration = 0;
    uint32_t count = 0;
};

struct Samples {
    SoundComponentData format{};  // the converter's input description
    bool variableRate = false;    // compression ID -2: the feed reports bytes per packet
    bool hasParams = false;
    vorlane::sound::DecompressionParams params;
    std::vector<uint8_t> data;    // every sample's bytes, in order
    std::vector<SampleRun> runs;  // how data divides into samples
};

// Input description of a format.
SoundComponentData Describe(OSType format, int channels, int sampleSize, uint32_t rateHz);

// Media of one frame per sample (uncompressed, mu-law, A-law): inputFrameBytes each.
Samples PcmSamples(OSType format, int channels, int sampleSize, uint32_t rateHz,
                   std::vector<uint8_t> bytes, uint32_t inputFrameBytes);

// A file opened as a movie the way the player opens it, with its first sound track's media,
// sample description and decompression parameters ("wave" extension).
struct MovieSource {
    explicit MovieSource(const std::filesystem::path& file);
    ~MovieSource();
    MovieSource(const MovieSource&) = delete;
    MovieSource& operator=(const MovieSource&) = delete;

    OSErr err = noErr;
    Movie movie = nullptr;
    ::Media media = nullptr;
    SoundComponentData format{};  // from the description's five fields
    SInt16 compressionID = 0;
    std::vector<uint8_t> wave;  // the extension's bytes; empty when it has none
};

struct Conversion {
    OSErr openErr = noErr, waveErr = noErr, beginErr = noErr, fillErr = noErr;
    std::vector<uint8_t> out;      // everything written, EndConversion's tail included
    std::vector<uint32_t> flags;   // each FillBuffer call's flags
    std::vector<uint32_t> frames;  // each FillBuffer call's frames
    uint32_t endFrames = 0, endBytes = 0;
    int fillCalls = 0;             // calls of the fill procedure
    bool framesMatchBytes = true;  // every call's frames × frame size == bytes
};

// Runs a whole conversion like the player; stopAfter > 0 stops after that many buffers, as a
// mouse press does, and lets EndConversion write the remainder.
Conversion Convert(const Samples& media, uint32_t bufferBytes = 65536, int stopAfter = 0);
// The same, fed by the Movie Toolbox's GetMediaSample as the player's fill procedure does;
// damageEvery > 0 overwrites the middle of every so many runs with noise after reading it.
Conversion Convert(const MovieSource& source, uint32_t bufferBytes = 65536, int stopAfter = 0,
                   int damageEvery = 0);

// A scratch folder for this test binary's fixtures.
std::filesystem::path Scratch();

// Runs the ffmpeg tool (arguments after "ffmpeg -v error -y"); true when it succeeded.
bool Ffmpeg(const std::string& args);
// The ffmpeg tool's decode of a file to raw bytes: outputArgs such as "-f s16le", inputArgs
// what a headerless input needs ("-f s16be -ar 22050 -ac 2").
std::vector<uint8_t> FfmpegDecode(const std::filesystem::path& file, const std::string& outputArgs,
                                  const std::string& inputArgs = "");
std::vector<uint8_t> ReadFile(const std::filesystem::path& file);

}  // namespace converter_test
