// The decompression parameters are enough to decode a media's packets: a libavcodec decoder
// opened from them alone, fed the runs that GetMediaSample returns, with skipFrames dropped
// first and keepFrames kept (0: all), gives what ffmpeg's own decode of the file gives.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>

#include "MovieTestSupport.h"

using namespace movietest;

namespace {

// Decodes the media's samples one packet each, to interleaved 16-bit frames.
std::vector<int16_t> DecodeFromParams(Media media, const vorlane::sound::DecompressionParams& p) {
    std::vector<int16_t> out;
    // The name may belong to a codec and not to a particular decoder. In that case its descriptor
    // gives the codec ID, and the ID gives a decoder.
    const AVCodec* codec = avcodec_find_decoder_by_name(p.codecName.c_str());
    if (!codec)
        codec = avcodec_find_decoder(avcodec_descriptor_get_by_name(p.codecName.c_str())->id);
    EXPECT_NE(codec, nullptr) << p.codecName;
    if (!codec)
        return out;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The decoder's settings come from p alone and never from the file, so a parameter missing
    // from the description shows up as a failed or different decode.
    ctx->sample_rate = int(p.sampleRate);
    av_channel_layout_default(&ctx->ch_layout, p.channels);
    ctx->block_align = p.blockAlign;
    ctx->frame_size = p.frameSize;
    ctx->bits_per_coded_sample = p.bitsPerCodedSample;
    ctx->bits_per_raw_sample = p.bitsPerRawSample;
    if (!p.extradata.empty()) {
        // libavcodec may read a little past the end of extradata, hence the 64 zeroed bytes behind
        // it. The context owns the buffer and releases it with avcodec_free_context, so it must
        // come from an av_malloc function.
        ctx->extradata = static_cast<uint8_t*>(av_mallocz(p.extradata.size() + 64));
        std::memcpy(ctx->extradata, p.extradata.data(), p.extradata.size());
        ctx->extradata_size = int(p.extradata.size());
    }
    EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        // Any nonzero result ends the loop, whether the decoder wants more input or has reached
        // its end.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            int ch = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < ch; ++c) {
                    bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
                    // Planar frames keep one plane per channel, packed frames interleave all
                    // channels in plane 0. For stereo, frame 3 of channel 1 is index 3 of plane 1,
                    // or index 3 * 2 + 1 = 7 of plane 0.
                    int plane = planar ? c : 0, index = planar ? i : i * ch + c;
                    float v = 0;
                    // Asking for the packed equivalent lets one case serve both layouts of a
                    // sample type.
                    switch (av_get_packed_sample_fmt(AVSampleFormat(frame->format))) {
                        case AV_SAMPLE_FMT_FLT:
                            v = reinterpret_cast<float*>(frame->extended_data[plane])[index];
                            // Full scale 1.0 gives 32768, one more than int16_t can hold, so the
                            // value is clamped before the cast.
                            out.push_back(int16_t(std::clamp(lrintf(v * 32768), -32768L, 32767L)));
                            break;
                        case AV_SAMPLE_FMT_S16:
                            out.push_back(
                                reinterpret_cast<int16_t*>(frame->extended_data[plane])[index]);
                            break;
                        case AV_SAMPLE_FMT_S32:
                            // The sound is in the upper bits, so the top 16 are kept and the rest
                            // is cut off without rounding.
                            out.push_back(int16_t(
                                reinterpret_cast<int32_t*>(frame->extended_data[plane])[index] >>
                                16));
                            break;
                        default:
                            ADD_FAILURE() << "sample format " << frame->format;
                            return;
                    }
                }
            }
        }
    };
    Readback back = ReadAll(media);
    EXPECT_EQ(back.err, noErr);
    size_t at = 0;
    // back.bytes holds the packets end to end without separators; the sizes alone tell where each
    // one starts, and at keeps the running offset.
    for (uint32_t size : back.sampleSizes) {
        av_new_packet(pkt, int(size));
        std::memcpy(pkt->data, back.bytes.data() + at, size);
        at += size;
        // Succeeds each time because drain has emptied the decoder after the packet before; a
        // decoder with unread output may refuse input.
        EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
        av_packet_unref(pkt);
        drain();
    }
    // A null packet tells the decoder that the input has ended, so that it hands out the frames it
    // still holds back. Without it the end of the sound would be missing.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);

    size_t channels = p.channels;
    // skipFrames counts frames while out holds single samples: 312 frames of stereo are 624
    // entries. The minimum keeps the erase inside the vector when less was decoded than should be
    // skipped.
    size_t skip = std::min(out.size(), size_t(p.skipFrames) * channels);
    out.erase(out.begin(), out.begin() + long(skip));
    // Has to come after the skip, because keepFrames counts from the first frame that is kept.
    // With 0, or with more than is left, nothing is cut.
    if (p.keepFrames && p.keepFrames * channels < out.size())
        out.resize(size_t(p.keepFrames) * channels);
    return out;
}

struct GaplessCase {
    std::string file;
    std::vector<std::string> encode;
    int rate = 44100;
    double seconds = 0.7;
    int channels = 2;
    // gtest finds this friend through the argument's type and prints the file name instead of the
    // raw bytes.
    friend void PrintTo(const GaplessCase& c, std::ostream* os) { *os << c.file; }
};

class Gapless : public ::testing::TestWithParam<GaplessCase> {};

TEST_P(Gapless, DecodeMatchesFfmpeg) {
    EnterMovies();
    const GaplessCase& c = GetParam();
    std::string path = Make(c.file, Concat(Tone(c.rate, c.seconds, c.channels), c.encode));
    OSErr err;
    Movie movie = OpenMovie(path, &err);
    ASSERT_EQ(err, noErr);
    Media media = FirstSoundMedia(movie);
    Description d = Describe(media);
    ASSERT_TRUE(d.wave);
    std::vector<int16_t> ours = DecodeFromParams(media, *d.wave);

    // ffmpeg applies the file's own start and end trimming here, which is what skipFrames and
    // keepFrames have to reproduce.
    auto ref =
        movietest::Run({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-"});
    ASSERT_TRUE(ref);
    std::vector<int16_t> theirs(ref->size() / 2);
    std::memcpy(theirs.data(), ref->data(), theirs.size() * 2);
    // The length comes first: it shows wrong trimming directly, and the loop below relies on both
    // vectors being equally long.
    ASSERT_EQ(ours.size(), theirs.size())
        << "frames: skip " << d.wave->skipFrames << " keep " << d.wave->keepFrames;
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    // A difference of one step is allowed, since the two sides may round differently when they
    // reduce to 16 bits.
    EXPECT_LE(worst, 1) << "decoded sound differs from ffmpeg's";
    DisposeMovie(movie);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Gapless,
                         ::testing::Values(GaplessCase{"g.mp3",
                                                       {"-c:a", "libmp3lame", "-b:a", "96k"}},
                                           GaplessCase{"g.m4a", {"-c:a", "aac", "-b:a", "96k"}},
                                           GaplessCase{"g.ogg", {"-c:a", "libvorbis"}},
                                           GaplessCase{"g.opus", {"-c:a", "libopus"}, 48000},
                                           GaplessCase{"g.flac", {"-c:a", "flac"}},
                                           GaplessCase{"g_ima4.mov", {"-c:a", "adpcm_ima_qt"}},
                                           GaplessCase{"g_ms.wav", {"-c:a", "adpcm_ms"}}),
                         FileCaseName());

// Vorbis files from a few packets on one page to many pages. Some lengths end before the
// last packet's decoded sound starts (the final granule position lies before it): there the
// demuxer's end padding is longer than the last frame and ffmpeg keeps all of it.
std::vector<GaplessCase> VorbisLengths() {
    struct Length {
        double seconds;
        int rate;  // 0: both rates
    };
    // The eight lengths with rate 0 run at two rates and with two channel counts, the other four
    // at one rate: 8 * 4 + 4 * 2 = 40 cases.
    const Length lengths[] = {{0.014, 0},     {0.02, 0},    {0.05, 0},      {0.1, 0},
                              {0.3, 0},       {1.0, 0},     {1.3, 0},       {3.0, 0},
                              {0.038, 44100}, {0.2, 44100}, {0.035, 48000}, {0.185, 48000}};
    std::vector<GaplessCase> cases;
    for (const Length& l : lengths)
        for (int rate : {44100, 48000})
            for (int channels : {1, 2}) {
                if (l.rate && l.rate != rate)
                    continue;
                // Length, rate and channel count together keep the names distinct: 0.014 s at
                // 44100 Hz in mono is "v14ms_44100_1.ogg". Rounding avoids losing a millisecond
                // when the product falls just below a whole number.
                std::string name = "v" + std::to_string(std::lround(l.seconds * 1000)) + "ms_" +
                                   std::to_string(rate) + "_" + std::to_string(channels) + ".ogg";
                cases.push_back({name, {"-c:a", "libvorbis"}, rate, l.seconds, channels});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(VorbisLengths, Gapless, ::testing::ValuesIn(VorbisLengths()),
                         FileCaseName());

// Opus files down to less than one 20 ms packet, where the pre-skip and the end trimming take
// up most of what is decoded.
std::vector<GaplessCase> OpusLengths() {
    std::vector<GaplessCase> cases;
    // At 48000 Hz a 20 ms packet has 960 frames, and 0.003 s is only 144 of them. 0.02 fills one
    // packet exactly and 0.025 runs into a second.
    for (double seconds : {0.003, 0.01, 0.02, 0.025, 0.05, 0.3, 1.7})
        for (int channels : {1, 2}) {
            std::string name = "o" + std::to_string(std::lround(seconds * 1000)) + "ms_" +
                               std::to_string(channels) + ".opus";
            cases.push_back({name, {"-c:a", "libopus"}, 48000, seconds, channels});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(OpusLengths, Gapless, ::testing::ValuesIn(OpusLengths()), FileCaseName());

}  // namespace
