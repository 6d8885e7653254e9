// The codec table is libavcodec's naming, kept here so that naming a codec needs no FFmpeg
// library; and every decoder backend has its row, so that a stream it decodes is planned
// without loading libavcodec.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdlib>
#include <set>

#include "formats/Codecs.h"
#include "libav/Libav.h"
#include "sound/converter/InputFormat.h"
#include "sound/converter/decoders/Decoder.h"

namespace {

namespace formats = vorlane::formats;
using vorlane::libav::Library;

OSType Code(const char* text) {
    return VL_FOURCC(text[0], text[1], text[2], text[3]);
}

TEST(CodecTable, NamesAndSampleSizesAreLibavcodecs) {
    std::set<AVCodecID> seen;
    for (const formats::Codec& c : formats::Codecs()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(seen.insert(c.id).second) << "one row a codec";
        EXPECT_STREQ(c.name, avcodec_get_name(c.id));
        const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->id, c.id);
        EXPECT_EQ(d->type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(formats::CodecByName(c.name), &c);
        if (c.pcmBits) {
            EXPECT_EQ(c.pcmBits, av_get_bits_per_sample(c.id));
        }
    }
    // Every uncompressed codec libavcodec knows at a whole number of bytes is in the table.
    int uncompressed = 0;
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d;
         d = avcodec_descriptor_next(d)) {
        if (formats::IsUncompressed(d->id))
            ++uncompressed;
    }
    EXPECT_EQ(uncompressed, 22);
    EXPECT_FALSE(formats::IsUncompressed(AV_CODEC_ID_MP3));
    EXPECT_TRUE(formats::IsUncompressed(AV_CODEC_ID_PCM_MULAW));
    EXPECT_FALSE(formats::IsLinearPcm(AV_CODEC_ID_PCM_ALAW));
    EXPECT_TRUE(formats::IsLinearPcm(AV_CODEC_ID_PCM_F64LE));
    EXPECT_EQ(formats::CodecByName("pcm_s16"), nullptr);
    EXPECT_EQ(formats::CodecByName(""), nullptr);
}

TEST(CodecTable, CodesReadAndReported) {
    struct Case {
        const char* code;
        AVCodecID read;  // AV_CODEC_ID_NONE: not a code of the table
    };
    const Case kRead[] = {
        {"fLaC", AV_CODEC_ID_FLAC},      {"flac", AV_CODEC_ID_FLAC},
        {"vorb", AV_CODEC_ID_VORBIS},    {"XiVs", AV_CODEC_ID_VORBIS},
        {"OggV", AV_CODEC_ID_VORBIS},    {"Opus", AV_CODEC_ID_OPUS},
        {"opus", AV_CODEC_ID_OPUS},      {"ima4", AV_CODEC_ID_ADPCM_IMA_QT},
        {"in24", AV_CODEC_ID_PCM_S24BE}, {"fl64", AV_CODEC_ID_PCM_F64BE},
        {".mp3", AV_CODEC_ID_MP3},       {".mp2", AV_CODEC_ID_NONE},  // libavformat's to map
        {"twos", AV_CODEC_ID_NONE},      {"ac-3", AV_CODEC_ID_NONE},
    };
    for (const Case& c : kRead) {
        SCOPED_TRACE(c.code);
        const formats::Codec* row = formats::CodecByCode(Code(c.code));
        EXPECT_EQ(row ? row->id : AV_CODEC_ID_NONE, c.read);
    }
    EXPECT_EQ(formats::CodecByCode(0), nullptr);

    EXPECT_EQ(formats::ReportedCode(AV_CODEC_ID_PCM_S16LE, "pcm_s16le"), FourCC("sowt"));
    EXPECT_EQ(formats::ReportedCode(AV_CODEC_ID_ADPCM_MS, "adpcm_ms"), VL_FOURCC('m', 's', 0, 2));
    EXPECT_EQ(formats::ReportedCode(AV_CODEC_ID_PCM_U16LE, "pcm_u16le"), FourCC("pcm_"));
    EXPECT_EQ(formats::ReportedCode(AV_CODEC_ID_TTA, "tta"), FourCC("tta "));
    EXPECT_EQ(formats::ReportedCode(AV_CODEC_ID_WAVPACK, "wavpack"), FourCC("wavp"));

    // What a decoder needs from the container beyond the packets.
    for (AVCodecID id : {AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC, AV_CODEC_ID_FLAC, AV_CODEC_ID_VORBIS,
                         AV_CODEC_ID_OPUS})
        EXPECT_TRUE(formats::CodecById(id)->needsParams) << avcodec_get_name(id);
    for (AVCodecID id : {AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_ADPCM_IMA_QT})
        EXPECT_FALSE(formats::CodecById(id)->needsParams) << avcodec_get_name(id);

    EXPECT_EQ(formats::SizedPcmCodec(FourCC("NONE"), 8), AV_CODEC_ID_PCM_U8);
    EXPECT_EQ(formats::SizedPcmCodec(FourCC("NONE"), 16), AV_CODEC_ID_PCM_S16BE);
    EXPECT_EQ(formats::SizedPcmCodec(FourCC("raw "), 24), AV_CODEC_ID_PCM_U24BE);
    EXPECT_EQ(formats::SizedPcmCodec(FourCC("sowt"), 32), AV_CODEC_ID_PCM_S32LE);
    EXPECT_EQ(formats::SizedPcmCodec(FourCC("twos"), 12), AV_CODEC_ID_NONE);
    EXPECT_EQ(formats::SizedPcmCodec(FourCC("ima4"), 16), std::nullopt);
}

// A decoder backend without its row here would be found, named and planned through libavcodec
// instead: loaded for every file of its codec, which is what the backend is there to avoid.
TEST(CodecTable, EveryDecoderBackendHasItsRow) {
    // The check of what loads runs in a fresh run of this test alone: nothing before it in this
    // process may have loaded libavcodec (naming a codec through it would).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<AVCodecID> backends = vorlane::sound::converter::NativeDecoderCodecs();
    ASSERT_FALSE(backends.empty());
    for (AVCodecID id : backends) {
        SCOPED_TRACE(int(id));
        const formats::Codec* row = formats::CodecById(id);
        ASSERT_NE(row, nullptr) << "add the codec's row to formats/Codecs.cpp";
        ASSERT_NE(row->code, 0u);
        const formats::Codec* read = formats::CodecByCode(row->code);
        ASSERT_NE(read, nullptr) << "its code must read back as it";
        EXPECT_EQ(read->id, id);
    }
    // In a process of its own: a backend's code is planned with its own library alone.
    EXPECT_EXIT(
        {
            unsetenv("VORLANE_DECODER");
            for (AVCodecID id : backends) {
                if (!vorlane::sound::converter::HasNativeDecoder(id))
                    continue;  // its library is not installed: libavcodec stands in
                auto planned =
                    vorlane::sound::converter::CodecForFormat(formats::CodecById(id)->code, 16);
                if (!planned || *planned != id)
                    std::exit(2);
            }
            std::exit(vorlane::libav::IsLoaded(Library::Avcodec) ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
