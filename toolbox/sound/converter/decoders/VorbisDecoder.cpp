// Vorbis through libvorbis, packet by packet: the three header packets from the codec
// parameters, then one audio packet at a time. Mono and stereo only: for more channels
// Vorbis's channel order is not the one the rest of the platform uses, and libavcodec, which
// reorders them, decodes those.
#include <vorbis/codec.h>

#include <vector>

#include "libvorbis/Libvorbis.h"
#include "sound/converter/decoders/NativeBackends.h"
#include "sound/converter/decoders/NativeDecoder.h"
#include "sound/converter/decoders/XiphHeaders.h"

namespace vorlane::sound::converter {
namespace {

ogg_packet PacketOf(std::span<const uint8_t> bytes, long number) {
    ogg_packet op{};
    // libvorbis reads packets and never writes them.
    op.packet = const_cast<unsigned char*>(bytes.data());
    op.bytes = long(bytes.size());
    // libvorbis accepts the identification header only in a packet marked as the beginning of the
    // stream, so packet 0 carries the mark.
    op.b_o_s = number == 0;
    op.packetno = number;
    return op;
}

class VorbisDecoder final : public NativeDecoder {
  public:
    VorbisDecoder() {
        vorbis_info_init(&info_);
        vorbis_comment_init(&comment_);
    }
    ~VorbisDecoder() override;
    bool Open(const DecoderSetup& setup);

  private:
    bool Decode(const uint8_t* data, size_t size) override;
    void TakeDecoded();

    vorbis_info info_{};
    vorbis_comment comment_{};
    vorbis_dsp_state dsp_{};
    vorbis_block block_{};
    // Each flag is set once its libvorbis state has been initialised, so the destructor clears
    // only what exists when Open stopped half way.
    bool dspReady_ = false;
    bool blockReady_ = false;
    long packets_ = 0;
    AVSampleFormat out_ = AV_SAMPLE_FMT_S16;
    std::vector<float> interleaved_;
};

VorbisDecoder::~VorbisDecoder() {
    // Torn down in the reverse order of Open: the block was set up on the dsp state, which in turn
    // uses info_.
    if (blockReady_)
        vorbis_block_clear(&block_);
    if (dspReady_)
        vorbis_dsp_clear(&dsp_);
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
}

bool VorbisDecoder::Open(const DecoderSetup& setup) {
    if (!setup.params || setup.channels < 1 || setup.channels > 2)
        return false;
    std::optional<XiphHeaders> headers = SplitXiphHeaders(setup.params->extradata);
    if (!headers)
        return false;
    // The three headers take numbers 0 to 2, so the first audio packet passed to Decode is number
    // 3.
    for (std::span<const uint8_t> header : *headers) {
        ogg_packet op = PacketOf(header, packets_++);
        if (vorbis_synthesis_headerin(&info_, &comment_, &op) != 0)
            return false;
    }
    // The setup's values go to SetLayout, so they must match the stream's own header; one channel
    // too many would make TakeDecoded index past libvorbis's channel arrays.
    if (info_.channels != setup.channels || info_.rate != setup.rate)
        return false;
    dspReady_ = vorbis_synthesis_init(&dsp_, &info_) == 0;
    blockReady_ = dspReady_ && vorbis_block_init(&dsp_, &block_) == 0;
    if (!blockReady_)
        return false;
    out_ = IntegerFormatFor(setup.outputBits);
    SetLayout(out_, setup.channels, setup.rate);
    return true;
}

bool VorbisDecoder::Decode(const uint8_t* data, size_t size) {
    ogg_packet op = PacketOf({data, size}, packets_++);
    // The first audio packet only primes the overlap between blocks: it succeeds yet yields no
    // frames.
    if (vorbis_synthesis(&block_, &op) != 0 || vorbis_synthesis_blockin(&dsp_, &block_) != 0)
        return false;
    TakeDecoded();
    return true;
}

void VorbisDecoder::TakeDecoded() {
    const size_t channels = size_t(this->channels());
    float** pcm = nullptr;
    int n = 0;
    // Runs until libvorbis has no frames left; vorbis_synthesis_read marks n of them as consumed,
    // and without it the same frames would come back for ever.
    while ((n = vorbis_synthesis_pcmout(&dsp_, &pcm)) > 0) {
        const size_t frames = size_t(n);
        if (interleaved_.size() < frames * channels)
            interleaved_.resize(frames * channels);
        // Planar to interleaved: in stereo, the right sample of frame 3 goes to index 3 * 2 + 1 =
        // 7.
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < channels; ++c)
                interleaved_[i * channels + c] = pcm[c][i];
        RoundFloats(interleaved_.data(), frames * channels, out_, Reserve(frames));
        Commit(frames);
        vorbis_synthesis_read(&dsp_, n);
    }
}

}  // namespace

bool VorbisAvailable() {
    return libvorbis::Load();
}

std::unique_ptr<Decoder> OpenVorbisDecoder(const DecoderSetup& setup) {
    auto decoder = std::make_unique<VorbisDecoder>();
    if (!decoder->Open(setup))
        return nullptr;
    return decoder;
}

}  // namespace vorlane::sound::converter
