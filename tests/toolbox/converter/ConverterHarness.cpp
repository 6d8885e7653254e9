/*
 * Builds descriptions of sound media, either from raw PCM bytes or from a file read with
 * libavformat, and runs them through a sound converter. The sample bytes travel with a run-length
 * list of sample sizes and durations. The fill procedure walks that list, copying as many samples
 * of a run as fit into one source block and reporting them to the converter. Convert opens,
 * configures and begins the converter, collects each output buffer, then ends the conversion and
 * closes it. The remaining functions make and read fixtures with the ffmpeg tool, whose decode can
 * serve as a reference for the converter's output.
 */
#include "ConverterHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
}

#include "memory/Memory.h"

namespace converter_test {
namespace {

// Only the last run can grow, so the runs stay in the order of the bytes. Packets of 417, 418 and
// 418 bytes lasting 1152 each give two runs, with counts 1 and 2.
void AddSamples(Media& media, uint32_t bytes, uint32_t duration, uint32_t count) {
    if (!media.runs.empty() && media.runs.back().bytes == bytes &&
        media.runs.back().duration == duration) {
        media.runs.back().count += count;
    } else {
        media.runs.push_back({bytes, duration, count});
    }
}

// The sound description keeps its rate in 16.16 fixed point, whose integer part ends at 65535.
// Halving keeps a simple ratio to the real rate: 192000 becomes 96000, then 48000. The
// decompression parameters still carry the real rate.
uint32_t DescribableRate(uint32_t rate) {
    while (rate >= 65536 && rate % 2 == 0)
        rate /= 2;
    return rate;
}

// The player's feed: each call copies the next run into the one source block.
struct Feed {
    ExtendedSoundComponentData comp{};  // first: the converter receives its address
    const Media* media = nullptr;
    // Position in the media: run is the index of the current run, inRun the samples of it already
    // handed out, and offset the matching place in the media's bytes. FeedProc has to advance them
    // together.
    size_t run = 0;
    uint32_t inRun = 0;
    size_t offset = 0;
    std::vector<uint8_t> block;
    int calls = 0;
    bool more = true;
};

// Returns true with a filled block, or false at the end of the media. Once more is false, later
// calls keep reporting the end.
Boolean FeedProc(SoundComponentDataPtr* out, void* refCon) {
    auto* feed = static_cast<Feed*>(refCon);
    ++feed->calls;
    *out = &feed->comp.desc;
    const auto& runs = feed->media->runs;
    // A loop rather than a single test, because a run may have a count of zero: PcmMedia makes one
    // from empty input, which then ends at the first call.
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
    // At least one sample is tried even when none fits, so n is never zero. An oversized sample
    // then reaches the size check below and throws, where a count of zero would feed nothing for
    // ever.
    const uint32_t fit = std::max<uint32_t>(1, uint32_t(feed->block.size()) / run.bytes);
    const uint32_t n = std::min(run.count - feed->inRun, fit);
    const size_t bytes = size_t(n) * run.bytes;
    if (bytes > feed->block.size())
        throw std::runtime_error("sample larger than the block");
    std::memcpy(feed->block.data(), feed->media->data.data() + feed->offset, bytes);
    feed->offset += bytes;
    feed->inRun += n;
    feed->comp.bufferSize = SInt32(bytes);
    // The count is in media time units, not in samples: three packets lasting 1152 each are
    // reported as 3456.
    feed->comp.desc.sampleCount = SInt32(n * run.duration);
    if (feed->media->variableRate)
        feed->comp.commonFrameSize = SInt32(bytes / n);
    return true;
}

}  // namespace

SoundComponentData Describe(OSType format, int channels, int sampleSize, uint32_t rateHz) {
    SoundComponentData d{};
    d.format = format;
    d.numChannels = SInt16(channels);
    d.sampleSize = SInt16(sampleSize);
    // The rate in hertz goes into the upper 16 bits: 44100 (0xAC44) becomes 0xAC440000. Callers
    // must pass a rate below 65536.
    d.sampleRate = UnsignedFixed(rateHz << 16);
    return d;
}

Media PcmMedia(OSType format, int channels, int sampleSize, uint32_t rateHz,
               std::vector<uint8_t> bytes, uint32_t inputFrameBytes) {
    Media media;
    media.format = Describe(format, channels, sampleSize, rateHz);
    // The count is taken before bytes is moved from. 1000 bytes at 4 per frame make one run of 250
    // samples; bytes left over after the last whole frame belong to no run.
    AddSamples(media, inputFrameBytes, 1, uint32_t(bytes.size() / inputFrameBytes));
    media.data = std::move(bytes);
    return media;
}

Media FileMedia(const std::filesystem::path& file, OSType format, int sampleSize,
                bool variableRate) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + file.string());
    avformat_find_stream_info(fmt, nullptr);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        throw std::runtime_error("no audio in " + file.string());
    const AVCodecParameters* par = fmt->streams[index]->codecpar;

    Media media;
    media.variableRate = variableRate;
    media.hasParams = true;
    auto& p = media.params;
    p.format = format;
    p.codecName = avcodec_get_name(par->codec_id);
    p.sampleRate = uint32_t(par->sample_rate);
    p.channels = uint16_t(par->ch_layout.nb_channels);
    // The mask is only meaningful for a native channel order; for other orders the union holds
    // something else, so 0 is stored.
    p.channelMask = par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
    p.bitsPerCodedSample = par->bits_per_coded_sample;
    p.bitsPerRawSample = par->bits_per_raw_sample;
    p.blockAlign = par->block_align;
    p.frameSize = par->frame_size;
    p.bitRate = par->bit_rate;
    p.extradata.assign(par->extradata, par->extradata + par->extradata_size);
    media.format = Describe(format, par->ch_layout.nb_channels, sampleSize,
                            DescribableRate(uint32_t(par->sample_rate)));

    // The stream is decoded here only to count the frames that remain after trimming; the decoded
    // samples themselves are dropped.
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, par);
    decoder->pkt_timebase = fmt->streams[index]->time_base;
    if (avcodec_open2(decoder, codec, nullptr) < 0)
        throw std::runtime_error("no decoder");
    AVFrame* frame = av_frame_alloc();
    uint64_t kept = 0, skip = 0, end = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            kept += uint64_t(frame->nb_samples);
            av_frame_unref(frame);
        }
    };
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        // Empty packets are left out because FeedProc divides by a sample's size.
        if (pkt->stream_index == index && pkt->size > 0) {
            // Converts the duration from the stream's time base to frames: 20 in a time base of
            // 1/1000 s is 960 frames at 48000 Hz.
            int frames = int(av_rescale_q(pkt->duration, fmt->streams[index]->time_base,
                                          AVRational{1, par->sample_rate}));
            size_t sideSize = 0;
            const uint8_t* side = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
            // The side data begins with two little-endian 32-bit counts, the frames to drop at the
            // start and at the end, so 8 bytes are needed. The packet still carries them to the
            // decoder, which applies them itself.
            if (side && sideSize >= 8) {
                skip += AV_RL32(side);
                end += AV_RL32(side + 4);
            }
            avcodec_send_packet(decoder, pkt);
            // Taking every ready frame after each packet keeps the decoder able to accept the next
            // one.
            drain();
            media.data.insert(media.data.end(), pkt->data, pkt->data + pkt->size);
            AddSamples(media, uint32_t(pkt->size), uint32_t(frames), 1);
        }
        av_packet_unref(pkt);
    }
    // A null packet starts the flush, which gives out the frames the decoder was still holding
    // back.
    avcodec_send_packet(decoder, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&decoder);
    avformat_close_input(&fmt);
    p.skipFrames = uint32_t(skip);
    // A length is given only when the demuxer marked something for trimming. Ten packets of 1152
    // frames with 1105 dropped at the start and 600 at the end keep 9815.
    p.keepFrames = skip || end ? kept : 0;
    return media;
}

Conversion Convert(const Media& media, uint32_t bufferBytes, int stopAfter) {
    Conversion c;
    SoundComponentData in = media.format;
    // Output differs from input in format only, so rate, channels and sample size stay the same.
    SoundComponentData out = in;
    out.format = kSoundNotCompressed;
    SoundConverter sc = nullptr;
    c.openErr = SoundConverterOpen(&in, &out, &sc);
    if (c.openErr != noErr)
        return c;
    SoundConverterSetInfo(sc, siClientAcceptsVBR, reinterpret_cast<void*>(1));

    Ptr atom = nullptr;
    if (media.hasParams) {
        std::vector<uint8_t> bytes = vorlane::sound::EncodeDecompressionParams(media.params);
        atom = NewPtr(Size(bytes.size()));
        std::memcpy(atom, bytes.data(), bytes.size());
    }
    // Made even without parameters, with a null atom. The block is disposed of straight
    // afterwards, so nothing may read it later.
    c.waveErr = SoundConverterSetInfo(sc, siDecompressionParams, atom);
    if (atom)
        DisposePtr(atom);
    if (c.waveErr == noErr)
        c.beginErr = SoundConverterBeginConversion(sc);
    if (c.waveErr != noErr || c.beginErr != noErr) {
        SoundConverterClose(sc);
        return c;
    }

    Feed feed;
    feed.media = &media;
    // Room for 1000 frames more than a second at 4 bytes per channel: 44100 Hz stereo gives 45100
    // × 2 × 4 = 360800 bytes. The block must not be resized after its address goes into the
    // description.
    feed.block.resize(((in.sampleRate >> 16) + 1000) * uint32_t(in.numChannels) * 4);
    feed.comp.desc = in;
    feed.comp.desc.buffer = feed.block.data();
    feed.comp.desc.flags = kExtendedSoundData;
    feed.comp.recordSize = 68;
    // These flags tell the converter to go by the byte size rather than the sample count. The
    // common frame size is declared only for the media for which FeedProc fills it in.
    feed.comp.extendedFlags = kExtendedSoundSampleCountNotValid | kExtendedSoundBufferSizeValid |
                              (media.variableRate ? kExtendedSoundCommonFrameSizeValid : 0);

    const uint32_t frameBytes = uint32_t(out.numChannels) * uint32_t(out.sampleSize / 8);
    std::vector<uint8_t> buffer(bufferBytes);
    for (int n = 1;; ++n) {
        UInt32 bytes = 0, frames = 0, flags = 0;
        c.fillErr =
            SoundConverterFillBuffer(sc, NewSoundConverterFillBufferDataUPP(FeedProc), &feed,
                                     buffer.data(), bufferBytes, &bytes, &frames, &flags);
        // A failed call leaves no entry in the results, but the conversion is still ended and
        // closed below.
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
    // Cleared so that samples of the last fill cannot pass for the tail that EndConversion writes.
    std::fill(buffer.begin(), buffer.end(), 0);
    SoundConverterEndConversion(sc, buffer.data(), &c.endFrames, &c.endBytes);
    c.framesMatchBytes = c.framesMatchBytes && c.endFrames * frameBytes == c.endBytes;
    // The copy is limited to the buffer, while endBytes keeps the size as reported.
    c.out.insert(c.out.end(), buffer.begin(), buffer.begin() + std::min(c.endBytes, bufferBytes));
    SoundConverterClose(sc);
    c.fillCalls = feed.calls;
    return c;
}

std::filesystem::path Scratch() {
    std::filesystem::path dir = std::filesystem::path(VORLANE_BINARY_DIR) / "converter-fixtures";
    std::filesystem::create_directories(dir);
    return dir;
}

bool Ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
}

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
    // Reads until the tool closes its output. Its exit status is not passed on, so a failed decode
    // shows up as empty or short data.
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
