/*
 * Takes sound through a converter from open to close and gathers the output, error codes and
 * per-call figures in a Conversion. Start opens and configures the converter; Run then fills
 * buffers, ends the conversion and closes it. Input is pulled by a callback, FeedProc from memory
 * or MovieFeedProc from a movie's media, and each describes its bytes in a record that PrimeRecord
 * set up beforehand. That record holds a raw pointer to the source block, so the block must keep
 * its address until Run returns. The remaining functions open movies and use the ffmpeg tool to
 * write fixtures and reference output.
 */
#include "ConverterHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "files/FilePaths.h"
#include "memory/Memory.h"

namespace converter_test {
namespace {

// Extends the last run when size and duration both match, so neighbouring runs differ and FeedProc
// can hand over as much as possible per call.
void AddSamples(Samples& media, uint32_t bytes, uint32_t duration, uint32_t count) {
    if (!media.runs.empty() && media.runs.back().bytes == bytes &&
        media.runs.back().duration == duration) {
        media.runs.back().count += count;
    } else {
        media.runs.push_back({bytes, duration, count});
    }
}

// The player's feed: each call copies the next run into the one source block.
struct Feed {
    ExtendedSoundComponentData comp{};  // first: the converter receives its address
    const Samples* media = nullptr;
    size_t run = 0;
    uint32_t inRun = 0;
    // Byte position in media->data; it advances together with run and inRun.
    size_t offset = 0;
    std::vector<uint8_t> block;
    int calls = 0;
    bool more = true;
};

// Returns true with one run's worth of samples, or false with a null buffer and zero sizes once
// the runs are used up. A call stays within one run, because the record can state only one frame
// size.
Boolean FeedProc(SoundComponentDataPtr* out, void* refCon) {
    auto* feed = static_cast<Feed*>(refCon);
    ++feed->calls;
    *out = &feed->comp.desc;
    const auto& runs = feed->media->runs;
    // A loop rather than a single step, so that runs with a count of zero are passed over too.
    while (feed->run < runs.size() && feed->inRun >= runs[feed->run].count) {
        ++feed->run;
        feed->inRun = 0;
    }
    if (!feed->more || feed->run >= runs.size()) {
        feed->more = false;
        feed->comp.desc.buffer = nullptr;
        feed->comp.desc.sampleCount = 0;
        feed->comp.bufferSize = 0;
        feed->comp.commonFrameSize = 0;
        return false;
    }
    const SampleRun& run = runs[feed->run];
    // Whole samples that fit in the block: 184400 bytes hold 46100 frames of 4 bytes. The minimum
    // of 1 lets an oversized sample reach the size check below instead of yielding empty reads.
    // run.bytes must not be zero.
    const uint32_t fit = std::max<uint32_t>(1, uint32_t(feed->block.size()) / run.bytes);
    const uint32_t n = std::min(run.count - feed->inRun, fit);
    const size_t bytes = size_t(n) * run.bytes;
    if (bytes > feed->block.size())
        throw std::runtime_error("sample larger than the block");
    // Relies on the runs' sizes times counts adding up to no more than data holds.
    std::memcpy(feed->block.data(), feed->media->data.data() + feed->offset, bytes);
    feed->offset += bytes;
    feed->inRun += n;
    feed->comp.bufferSize = SInt32(bytes);
    feed->comp.desc.sampleCount = SInt32(n * run.duration);
    if (feed->media->variableRate)
        feed->comp.commonFrameSize = SInt32(bytes / n);
    return true;
}

// The player's feed over the Movie Toolbox: each call reads the next run at the media time
// where the last one ended, into the one locked source block.
struct MovieFeed {
    ExtendedSoundComponentData comp{};  // first: the converter receives its address
    ::Media media = nullptr;
    Handle source = nullptr;
    TimeValue at = 0;
    TimeValue duration = 0;
    SInt32 maxBytes = 0;
    bool more = true;
    bool variableRate = false;
    int damageEvery = 0;
    int calls = 0;
};

// Overwrites the middle half and leaves both ends intact: for 100 bytes, indexes 25 to 74. The
// noise depends only on the seed, so a repeated conversion is damaged identically.
void Damage(Ptr bytes, SInt32 size, int seed) {
    uint32_t state = uint32_t(seed) * 2654435761u;
    for (SInt32 i = size / 4; i < size * 3 / 4; ++i) {
        state = state * 1103515245 + 12345;
        bytes[i] = char(state >> 16);
    }
}

// Movie counterpart of FeedProc with the same end signal. A read error or an empty read ends the
// source just as reaching the duration does, and the error code is not kept.
Boolean MovieFeedProc(SoundComponentDataPtr* out, void* refCon) {
    auto* feed = static_cast<MovieFeed*>(refCon);
    ++feed->calls;
    *out = &feed->comp.desc;
    if (feed->at >= feed->duration)
        feed->more = false;
    if (feed->more) {
        SInt32 bytes = 0, count = 0;
        TimeValue start = 0, each = 0;
        OSErr err = GetMediaSample(feed->media, feed->source, feed->maxBytes, &bytes, feed->at,
                                   &start, &each, nullptr, nullptr, 0, &count, nullptr);
        if (err != noErr || bytes == 0 || count == 0) {
            feed->more = false;
        } else {
            // Counts from the returned start, not the requested time, since the sample found may
            // begin earlier. Three samples of 1152 units starting at 2304 put the next read at
            // 5760.
            feed->at = start + each * count;
            feed->comp.desc.sampleCount = count * each;
            feed->comp.bufferSize = bytes;
            if (feed->variableRate)
                feed->comp.commonFrameSize = bytes / count;
            // Calls are numbered from 1, so a damageEvery of 3 hits calls 3, 6 and 9. Only the
            // bytes read into the source handle change.
            if (feed->damageEvery > 0 && feed->calls % feed->damageEvery == 0)
                Damage(*feed->source, bytes, feed->calls);
        }
    }
    if (!feed->more) {
        feed->comp.desc.buffer = nullptr;
        feed->comp.desc.sampleCount = 0;
        feed->comp.bufferSize = 0;
        feed->comp.commonFrameSize = 0;
    }
    return feed->more;
}

// Open, the information calls and the beginning; the converter, or nullptr after a failure
// (recorded in c).
SoundConverter Start(const SoundComponentData& in, const std::vector<uint8_t>* wave,
                     Conversion& c) {
    // Only the format differs from the input, so rate, channels and sample size carry over; Run
    // relies on this when it works out the output frame size from the input description.
    SoundComponentData out = in;
    out.format = kSoundNotCompressed;
    SoundConverter sc = nullptr;
    c.openErr = SoundConverterOpen(&in, &out, &sc);
    if (c.openErr != noErr)
        return nullptr;
    SoundConverterSetInfo(sc, siClientAcceptsVBR, reinterpret_cast<void*>(1));
    Ptr atom = nullptr;
    if (wave) {
        atom = NewPtr(Size(wave->size()));
        std::memcpy(atom, wave->data(), wave->size());
    }
    // Made even without parameters, with a null pointer, so waveErr also records how the converter
    // answers that.
    c.waveErr = SoundConverterSetInfo(sc, siDecompressionParams, atom);
    // Released before the conversion begins, so the converter must not need the atom after the
    // call returns.
    if (atom)
        DisposePtr(atom);
    // Skipped after a parameter error, which leaves beginErr at noErr; check waveErr first.
    if (c.waveErr == noErr)
        c.beginErr = SoundConverterBeginConversion(sc);
    if (c.waveErr != noErr || c.beginErr != noErr) {
        SoundConverterClose(sc);
        return nullptr;
    }
    return sc;
}

// The player's loop: fill buffers until one lacks "left over", then the end call.
void Run(SoundConverter sc, const SoundComponentData& in, SoundConverterFillBufferDataProcPtr proc,
         void* feed, uint32_t bufferBytes, int stopAfter, Conversion& c) {
    // Bytes of one output frame: 16-bit stereo gives 2 * 2 = 4.
    const uint32_t frameBytes = uint32_t(in.numChannels) * uint32_t(in.sampleSize / 8);
    std::vector<uint8_t> buffer(bufferBytes);
    for (int n = 1;; ++n) {
        UInt32 bytes = 0, frames = 0, flags = 0;
        c.fillErr = SoundConverterFillBuffer(sc, NewSoundConverterFillBufferDataUPP(proc), feed,
                                             buffer.data(), bufferBytes, &bytes, &frames, &flags);
        // A failed call adds no output, flags or frame count, but the end call and the close below
        // still happen.
        if (c.fillErr != noErr)
            break;
        c.flags.push_back(flags);
        c.frames.push_back(frames);
        c.framesMatchBytes = c.framesMatchBytes && frames * frameBytes == bytes;
        c.out.insert(c.out.end(), buffer.begin(), buffer.begin() + bytes);
        if (!(flags & kSoundConverterHasLeftOverData))
            break;
        if (stopAfter > 0 && n >= stopAfter)
            break;
    }
    // Clears the last fill's output so that it cannot pass for bytes written by the end call.
    std::fill(buffer.begin(), buffer.end(), 0);
    SoundConverterEndConversion(sc, buffer.data(), &c.endFrames, &c.endBytes);
    c.framesMatchBytes = c.framesMatchBytes && c.endFrames * frameBytes == c.endBytes;
    // The limit keeps the copy inside the buffer even if the reported size is larger; endBytes
    // itself keeps the reported value.
    c.out.insert(c.out.end(), buffer.begin(), buffer.begin() + std::min(c.endBytes, bufferBytes));
    SoundConverterClose(sc);
}

// Sets the fields that stay fixed between calls; the feeds update only the sizes and counts. The
// sample count is flagged as not valid, leaving bufferSize to say how much there is. The frame
// size flag follows variableRate, the same condition under which the feeds fill in
// commonFrameSize.
void PrimeRecord(ExtendedSoundComponentData& comp, const SoundComponentData& in, Byte* block,
                 bool variableRate) {
    comp.desc = in;
    comp.desc.buffer = block;
    comp.desc.flags = kExtendedSoundData;
    comp.recordSize = 68;
    comp.extendedFlags = kExtendedSoundSampleCountNotValid | kExtendedSoundBufferSizeValid |
                         (variableRate ? kExtendedSoundCommonFrameSizeValid : 0);
}

// Room for slightly over a second at four bytes per channel. The rate is 16.16 fixed point, so the
// shift gives whole hertz: 22050 Hz stereo needs (22050 + 1000) * 2 * 4 = 184400 bytes.
uint32_t SourceBytes(const SoundComponentData& in) {
    return ((in.sampleRate >> 16) + 1000) * uint32_t(in.numChannels) * 4;
}

}  // namespace

SoundComponentData Describe(OSType format, int channels, int sampleSize, uint32_t rateHz) {
    SoundComponentData d{};
    d.format = format;
    d.numChannels = SInt16(channels);
    d.sampleSize = SInt16(sampleSize);
    // The integer part has 16 bits, so rateHz must stay below 65536.
    d.sampleRate = UnsignedFixed(rateHz << 16);
    return d;
}

Samples PcmSamples(OSType format, int channels, int sampleSize, uint32_t rateHz,
                   std::vector<uint8_t> bytes, uint32_t inputFrameBytes) {
    Samples media;
    media.format = Describe(format, channels, sampleSize, rateHz);
    // The division drops a trailing partial frame: 10 bytes in 4-byte frames count as 2 samples.
    // The count must be taken before bytes is moved from below.
    AddSamples(media, inputFrameBytes, 1, uint32_t(bytes.size() / inputFrameBytes));
    media.data = std::move(bytes);
    return media;
}

Conversion Convert(const Samples& media, uint32_t bufferBytes, int stopAfter) {
    Conversion c;
    std::vector<uint8_t> wave;
    if (media.hasParams)
        wave = vorlane::sound::EncodeDecompressionParams(media.params);
    SoundConverter sc = Start(media.format, media.hasParams ? &wave : nullptr, c);
    if (!sc)
        return c;
    Feed feed;
    feed.media = &media;
    // Must be sized before PrimeRecord stores its address; a later resize could move the block.
    feed.block.resize(SourceBytes(media.format));
    PrimeRecord(feed.comp, media.format, feed.block.data(), media.variableRate);
    Run(sc, media.format, FeedProc, &feed, bufferBytes, stopAfter, c);
    c.fillCalls = feed.calls;
    return c;
}

Conversion Convert(const MovieSource& source, uint32_t bufferBytes, int stopAfter,
                   int damageEvery) {
    Conversion c;
    SoundConverter sc = Start(source.format, source.wave.empty() ? nullptr : &source.wave, c);
    if (!sc)
        return c;
    MovieFeed feed;
    feed.media = source.media;
    feed.duration = GetMediaDuration(source.media);
    // Serves as both the handle's size and the read limit, so reads need not grow the locked
    // handle.
    feed.maxBytes = SInt32(SourceBytes(source.format));
    feed.variableRate = source.compressionID == variableCompression;
    feed.damageEvery = damageEvery;
    feed.source = NewHandle(feed.maxBytes);
    MoveHHi(feed.source);
    // The record keeps the dereferenced pointer, so the handle has to stay locked until Run is
    // done.
    HLock(feed.source);
    PrimeRecord(feed.comp, source.format, reinterpret_cast<Byte*>(*feed.source), feed.variableRate);
    Run(sc, source.format, MovieFeedProc, &feed, bufferBytes, stopAfter, c);
    DisposeHandle(feed.source);
    c.fillCalls = feed.calls;
    return c;
}

// Reports failure through err instead of throwing; a movie already opened is still disposed of by
// the destructor.
MovieSource::MovieSource(const std::filesystem::path& file) {
    FSSpec spec{};
    err = vorlane::files::SpecFromPath(file.string(), &spec);
    SInt16 refNum = 0;
    if (err == noErr)
        err = OpenMovieFile(&spec, &refNum, fsRdPerm);
    if (err != noErr)
        return;
    SInt16 resId = 0;
    Boolean changed = false;
    err = NewMovieFromFile(&movie, refNum, &resId, nullptr, newMovieActive, &changed);
    // Comes before the error check so that the file is closed on both paths.
    CloseMovieFile(refNum);
    if (err != noErr)
        return;
    Track track = GetMovieIndTrackType(movie, 1, SoundMediaType, movieTrackMediaType);
    media = track ? GetTrackMedia(track) : nullptr;
    if (!media) {
        err = invalidMedia;
        return;
    }
    Handle h = NewHandle(0);
    GetMediaSampleDescription(media, 1, h);
    err = GetMoviesError();
    if (err == noErr && GetHandleSize(h) >= Size(sizeof(SoundDescription))) {
        SoundDescription d;
        std::memcpy(&d, *h, sizeof d);
        format = Describe(d.dataFormat, d.numChannels, d.sampleSize, 0);
        // Copied directly because it is already fixed point; passing it through Describe would
        // shift it a second time.
        format.sampleRate = d.sampleRate;
        compressionID = d.compressionID;
        Handle ext = NewHandle(0);
        // A missing extension is not an error: wave stays empty, and Convert then passes no
        // parameters.
        if (GetSoundDescriptionExtension(reinterpret_cast<SoundDescriptionHandle>(h), &ext,
                                         siDecompressionParams) == noErr)
            wave.assign(*ext, *ext + GetHandleSize(ext));
        DisposeHandle(ext);
    }
    DisposeHandle(h);
}

MovieSource::~MovieSource() {
    if (movie)
        DisposeMovie(movie);
}

std::filesystem::path Scratch() {
    std::filesystem::path dir = std::filesystem::path(VORLANE_BINARY_DIR) / "converter-fixtures";
    std::filesystem::create_directories(dir);
    return dir;
}

// The arguments go through the shell, so paths with spaces need their own quotes. A missing tool
// also gives false, through the nonzero status.
bool Ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
}

// The final "-" sends the decoded bytes to standard output, which the pipe reads to its end. The
// exit status is not examined, so a failed decode shows only as empty or short output.
std::vector<uint8_t> FfmpegDecode(const std::filesystem::path& file, const std::string& outputArgs,
                                  const std::string& inputArgs) {
    std::string command = "ffmpeg -nostdin -v error " + inputArgs + " -i '" + file.string() + "' " +
                          outputArgs + " -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::vector<uint8_t> out;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    pclose(pipe);
    return out;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace converter_test
