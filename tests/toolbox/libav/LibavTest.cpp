// The facts the toolbox keeps so that uncompressed sound needs no FFmpeg library must be
// FFmpeg's own (the codecs': tests/toolbox/formats); and a library loads on first use, once.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>

#include "libav/CodecFacts.h"
#include "libav/Libav.h"

namespace {

using vorlane::libav::Library;

TEST(CodecFacts, SampleFormatsAsLibavutilDescribesThem) {
    // Starts at the "no format" value, so the answers for an invalid format are compared as well.
    for (int f = AV_SAMPLE_FMT_NONE; f < AV_SAMPLE_FMT_NB; ++f) {
        auto format = AVSampleFormat(f);
        SCOPED_TRACE(f);
        EXPECT_EQ(vorlane::libav::BytesPerSample(format), av_get_bytes_per_sample(format));
        EXPECT_EQ(vorlane::libav::IsPlanar(format), av_sample_fmt_is_planar(format) != 0);
        EXPECT_EQ(vorlane::libav::PackedFormat(format), av_get_packed_sample_fmt(format));
    }
}

// The first check holds as long as nothing earlier in the process has loaded libavformat, so a new
// test that uses the library belongs after this one.
TEST(Libav, LibrariesLoadOnFirstUseWithWhatTheyDependOn) {
    // Nothing above asked for libavformat, and this program links none of FFmpeg.
    EXPECT_FALSE(vorlane::libav::IsLoaded(Library::Avformat));
    ASSERT_TRUE(vorlane::libav::Load(Library::Avformat));
    EXPECT_TRUE(vorlane::libav::IsLoaded(Library::Avformat));
    EXPECT_TRUE(vorlane::libav::IsLoaded(Library::Avcodec)) << "libavformat depends on it";
    EXPECT_TRUE(vorlane::libav::Load(Library::Avformat)) << "a second Load is the first's";
    EXPECT_NE(vorlane::libav::Get(Library::Avformat).Symbol("avformat_version"), nullptr);
    // The match stops before the version number, so it holds for whichever version was found.
    EXPECT_NE(std::strstr(vorlane::libav::Get(Library::Avcodec).file(), "libavcodec.so."), nullptr);
}

}  // namespace
