// Opus through libopus, packet by packet, at 48 kHz as Opus always decodes. The stream's
// identification header (the codec parameters) gives the channels, the pre-skip, which is
// dropped here as libavcodec's decoder drops it, and the output gain. Mono and stereo only
// (channel mapping family 0, or 1 with no more than two channels); the rest is libavcodec's.
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "formats/Opus.h"
#include "loader/LazyLibrary.h"
#include "sound/converter/decoders/NativeBackends.h"
#include "sound/converter/decoders/NativeDecoder.h"

namespace vorlane::sound::converter {
namespace {

// The library object is built on the first call and shared by every forwarded call below and by
// OpusAvailable.
loader::LazyLibrary& Library() {
    static loader::LazyLibrary opus("libopus.so.0", nullptr,
                                    loader::LazyLibrary::WhenMissing::Quiet);
    return opus;
}

}  // namespace
}  // namespace vorlane::sound::converter

using vorlane::sound::converter::Library;

VL_FORWARD(Library(), OpusDecoder*, opus_decoder_create,
           (opus_int32 rate, int channels, int* error), (rate, channels, error))
VL_FORWARD(Library(), void, opus_decoder_destroy, (OpusDecoder * decoder), (decoder))
VL_FORWARD(Library(), int, opus_decode_float,
           (OpusDecoder * decoder, const unsigned char* data, opus_int32 size, float* pcm,
            int frames, int fec),
           (decoder, data, size, pcm, frames, fec))

namespace vorlane::sound::converter {
namespace {

constexpr int kOpusRate = int(formats::kOpusRate);
// 48000 frames a second times 0.12 s, the longest an Opus packet may last, so a buffer of this
// size holds any valid packet.
constexpr int kMostFramesPerPacket = 5760;  // 120 ms

struct DecoderDestroy {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

class OpusPacketDecoder final : public NativeDecoder {
  public:
    bool Open(const DecoderSetup& setup);

  private:
    bool Decode(const uint8_t* data, size_t size) override;

    std::unique_ptr<OpusDecoder, DecoderDestroy> decoder_;
    AVSampleFormat out_ = AV_SAMPLE_FMT_S16;
    // Frames still to drop from the start of the stream; it counts down across packets and stays
    // at 0 afterwards.
    uint32_t preSkipLeft_ = 0;
    float gain_ = 1.0f;
    // Interleaved float output of one packet, sized once in Open and overwritten by each Decode.
    std::vector<float> pcm_;
};

bool OpusPacketDecoder::Open(const DecoderSetup& setup) {
    if (!setup.params || setup.rate != kOpusRate)
        return false;
    const std::optional<formats::OpusHead> head = formats::ParseOpusHead(setup.params->extradata);
    if (!head)
        return false;
    const int channels = head->channels;
    const int family = head->mappingFamily;
    // The header's channel count must match the setup's, because it sizes pcm_ and sets the
    // interleaving of the output.
    if (channels != setup.channels || channels < 1 || channels > 2 || family > 1)
        return false;
    preSkipLeft_ = head->preSkip;
    const int16_t gain = head->gainQ8;
    // The header's gain is in 1/256 dB: -1536 is -6 dB, a factor of about 0.501. Zero gives
    // exactly 1.0f, which lets Decode skip the multiplication.
    gain_ = gain ? float(std::pow(10.0, gain / (20.0 * 256.0))) : 1.0f;

    int err = 0;
    decoder_.reset(opus_decoder_create(kOpusRate, channels, &err));
    if (!decoder_ || err != OPUS_OK)
        return false;
    out_ = IntegerFormatFor(setup.outputBits);
    SetLayout(out_, channels, kOpusRate);
    pcm_.resize(size_t(kMostFramesPerPacket) * size_t(channels));
    return true;
}

bool OpusPacketDecoder::Decode(const uint8_t* data, size_t size) {
    // The result counts frames, not samples, and is negative on an error; a packet that fails uses
    // up none of the pre-skip.
    const int got = opus_decode_float(decoder_.get(), data, opus_int32(size), pcm_.data(),
                                      kMostFramesPerPacket, 0);
    if (got < 0)
        return false;
    const size_t channels = size_t(this->channels());
    size_t frames = size_t(got);
    // The pre-skip can span packets: with 1200 to drop and packets of 960 frames, the first loses
    // all 960 and the second 240, keeping 720.
    const size_t dropped = std::min<size_t>(preSkipLeft_, frames);
    preSkipLeft_ -= uint32_t(dropped);
    frames -= dropped;
    // A packet wholly inside the pre-skip is still good: with nothing committed, Receive asks for
    // more input.
    if (frames == 0)
        return true;
    float* first = pcm_.data() + dropped * channels;
    // The gain goes on before the rounding, so that RoundFloats clips whatever it pushes past full
    // scale.
    if (gain_ != 1.0f)
        std::transform(first, first + frames * channels, first,
                       [g = gain_](float x) { return x * g; });
    RoundFloats(first, frames * channels, out_, Reserve(frames));
    Commit(frames);
    return true;
}

}  // namespace

bool OpusAvailable() {
    return Library().Load();
}

std::unique_ptr<Decoder> OpenOpusDecoder(const DecoderSetup& setup) {
    auto decoder = std::make_unique<OpusPacketDecoder>();
    if (!decoder->Open(setup))
        return nullptr;
    return decoder;
}

}  // namespace vorlane::sound::converter
