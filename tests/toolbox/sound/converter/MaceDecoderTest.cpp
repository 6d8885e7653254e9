// The converter's own MACE decoder against libavcodec's, packet by packet on the same bytes:
// nothing can encode MACE here, so pseudo-random bytes stand in for a file's packets (every
// code and every path through the state shows up in them). The samples must be identical.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "sound/converter/decoders/Decoder.h"

namespace {

using namespace vorlane::sound::converter;

struct MaceCase {
    const char* name;
    AVCodecID codec;
    int channels;
    size_t bytes;      // all the packets together
    size_t packetMax;  // each packet 1 to this many bytes: some end inside a block, some hold none
};

void PrintTo(const MaceCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return bytes;
}

struct Decoded {
    std::vector<int16_t> samples;  // interleaved
    int damaged = 0;               // packets refused
};

// Appends a frame's samples, interleaved, whether the decoder gives them planar or not.
void Append(const AVFrame& frame, Decoded& out) {
    const int ch = frame.ch_layout.nb_channels;
    ASSERT_TRUE(frame.format == AV_SAMPLE_FMT_S16 || frame.format == AV_SAMPLE_FMT_S16P)
        << "sample format " << frame.format;
    const bool planar = frame.format == AV_SAMPLE_FMT_S16P;
    for (int i = 0; i < frame.nb_samples; ++i) {
        for (int c = 0; c < ch; ++c) {
            const auto* plane =
                reinterpret_cast<const int16_t*>(frame.extended_data[planar ? c : 0]);
            out.samples.push_back(planar ? plane[i] : plane[i * ch + c]);
        }
    }
}

Decoded DecodeAll(Decoder& decoder, const std::vector<uint8_t>& bytes,
                  const std::vector<size_t>& packets) {
    Decoded out;
    auto receive = [&] {
        const AVFrame* frame = nullptr;
        while (decoder.Receive(&frame) == Decoder::Got::Frames)
            Append(*frame, out);
    };
    size_t at = 0;
    for (size_t n : packets) {
        Decoder::Sent sent = decoder.Send(bytes.data() + at, n);
        if (sent == Decoder::Sent::Full) {
            receive();
            sent = decoder.Send(bytes.data() + at, n);
        }
        EXPECT_NE(sent, Decoder::Sent::Full);
        out.damaged += sent == Decoder::Sent::Damaged;
        receive();
        at += n;
    }
    decoder.Send(nullptr, 0);
    receive();
    return out;
}

class MaceDecoder : public ::testing::TestWithParam<MaceCase> {};

TEST_P(MaceDecoder, GivesLibavcodecsSamples) {
    const MaceCase& t = GetParam();
    DecoderSetup setup;
    setup.codec = t.codec;
    setup.channels = t.channels;
    setup.rate = 22050;
    setup.outputBits = 16;
    const size_t block = size_t(t.channels) * (t.codec == AV_CODEC_ID_MACE3 ? 2 : 1);
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const std::vector<uint8_t> bytes = RandomBytes(t.bytes, seed);
        std::vector<size_t> packets;
        uint32_t pick = seed * 2654435761u;
        size_t whole = 0;  // samples the packets' whole blocks hold
        for (size_t at = 0; at < bytes.size();) {
            pick = pick * 1103515245u + 12345u;
            const size_t n = std::min(bytes.size() - at, 1 + size_t(pick >> 8) % t.packetMax);
            packets.push_back(n);
            whole += n / block * 6 * size_t(t.channels);
            at += n;
        }
        auto native = OpenNativeDecoder(setup);
        ASSERT_TRUE(native);
        OSErr err = noErr;
        auto libav = OpenLibavDecoder(setup, &err);
        ASSERT_TRUE(libav) << err;
        const Decoded got = DecodeAll(*native, bytes, packets);
        const Decoded expected = DecodeAll(*libav, bytes, packets);
        ASSERT_EQ(expected.samples.size(), whole) << "seed " << seed;
        ASSERT_EQ(got.samples.size(), expected.samples.size()) << "seed " << seed;
        size_t first = 0;
        while (first < got.samples.size() && got.samples[first] == expected.samples[first])
            ++first;
        EXPECT_EQ(first, got.samples.size())
            << "seed " << seed << ": sample " << first << " is " << got.samples[first]
            << ", libavcodec's " << expected.samples[first];
        EXPECT_EQ(got.damaged, expected.damaged) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, MaceDecoder,
    ::testing::Values(
        // Blocks of a whole file at once, and the same bytes in small packets.
        MaceCase{"mac3Mono", AV_CODEC_ID_MACE3, 1, 20000, 4096},
        MaceCase{"mac3Stereo", AV_CODEC_ID_MACE3, 2, 20000, 4096},
        MaceCase{"mac6Mono", AV_CODEC_ID_MACE6, 1, 20000, 4096},
        MaceCase{"mac6Stereo", AV_CODEC_ID_MACE6, 2, 20000, 4096},
        // Packets of a few bytes, most ending inside a block, some too short for one.
        MaceCase{"mac3MonoSplit", AV_CODEC_ID_MACE3, 1, 3001, 5},
        MaceCase{"mac3StereoSplit", AV_CODEC_ID_MACE3, 2, 3001, 7},
        MaceCase{"mac6StereoSplit", AV_CODEC_ID_MACE6, 2, 3001, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// More channels than the format carries, or blocks of another size: declined, and so left to
// libavcodec.
TEST(MaceDecoderOpen, DeclinesWhatTheFormatCannotHold) {
    for (AVCodecID codec : {AV_CODEC_ID_MACE3, AV_CODEC_ID_MACE6}) {
        DecoderSetup setup;
        setup.codec = codec;
        setup.rate = 22050;
        setup.channels = 3;
        EXPECT_FALSE(OpenNativeDecoder(setup));
        setup.channels = 2;
        setup.blockBytes = 3;
        EXPECT_FALSE(OpenNativeDecoder(setup));
        setup.blockBytes = codec == AV_CODEC_ID_MACE3 ? 4 : 2;
        EXPECT_TRUE(OpenNativeDecoder(setup));
    }
}

}  // namespace
