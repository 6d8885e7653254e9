// Drives a sound converter the way the player does: a fill procedure hands it runs of media
// samples (consecutive samples of one size and one duration, as many as fit in the source
// block) described by an ExtendedSoundComponentData, and output buffers are filled until a call
// reports no left-over data. Media come from files that the ffmpeg tool writes at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sound/DecompressionParams.h"
#include "sound/Sound.h"

namespace converter_test {

// Consecutive samples of one size and one duration (media time units).
struct SampleRun {
    uint32_t bytes = 0;
    uint32_t duration = 0;
    uint32_t count = 0;
};

struct Media {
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
Media PcmMedia(OSType format, int channels, int sampleSize, uint32_t rateHz,
               std::vector<uint8_t> bytes, uint32_t inputFrameBytes);

// A file's first audio stream read packet by packet with libavformat, with its decompression
// parameters. The priming to drop is what the demuxer marks for dropping at the start; the
// length to keep is what libavcodec then decodes with all of the demuxer's trimming applied.
Media FileMedia(const std::filesystem::path& file, OSType format, int sampleSize,
                bool variableRate);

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
Conversion Convert(const Media& media, uint32_t bufferBytes = 65536, int stopAfter = 0);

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
