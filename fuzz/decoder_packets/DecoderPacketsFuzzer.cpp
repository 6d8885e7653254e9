// The converter's own decoders (on the reference libraries, IMA 4:1 and MACE) fed any codec
// parameters and any packets: each either declines the parameters or decodes, skips what is damaged
// and drains, and the frames it gives are whole and as many as its buffer holds.
//
// Input: one byte choosing the codec and the channels, two bytes of parameter length, the
// parameters (the codec's extradata), then packets, each after a two-byte length.
#include "sound/converter/decoders/Decoder.h"

#include <vector>

namespace {

using namespace vorlane::sound::converter;

size_t Length(const uint8_t*& data, size_t& size) {
    if (size < 2)
        return 0;
    const size_t n = size_t(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    return std::min(n, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // Every backend of the decoder table, in its order.
    static const std::vector<AVCodecID> kCodecs = NativeDecoderCodecs();
    // Bits 0, 1 and 5 choose the codec, bit 2 the channels, bits 3 and 4 the output's depth.
    const size_t which = size_t(data[0] & 3) | size_t(data[0] >> 3 & 4);
    if (which >= kCodecs.size())
        return 0;
    const AVCodecID codec = kCodecs[which];
    vorlane::sound::DecompressionParams params;
    DecoderSetup setup;
    setup.codec = codec;
    setup.channels = (data[0] >> 2 & 1) + 1;
    setup.rate = codec == AV_CODEC_ID_OPUS           ? 48000
                 : codec == AV_CODEC_ID_ADPCM_IMA_QT ? 22050
                                                     : 44100;
    setup.outputBits = data[0] & 0x10 ? 24 : data[0] & 0x08 ? 8 : 16;
    setup.params = &params;
    ++data;
    --size;
    const size_t extra = Length(data, size);
    params.extradata.assign(data, data + extra);
    data += extra;
    size -= extra;

    auto decoder = OpenNativeDecoder(setup);
    if (!decoder)
        return 0;
    auto drain = [&] {
        const AVFrame* frame = nullptr;
        for (int i = 0; i < 64; ++i) {
            const Decoder::Got got = decoder->Receive(&frame);
            if (got == Decoder::Got::NeedInput || got == Decoder::Got::End)
                return;
            if (got == Decoder::Got::Frames &&
                (frame->nb_samples <= 0 || frame->ch_layout.nb_channels != setup.channels ||
                 !frame->data[0]))
                __builtin_trap();
        }
    };
    while (size >= 2) {
        const size_t n = Length(data, size);
        drain();
        if (decoder->Send(data, n) == Decoder::Sent::Full)
            __builtin_trap();  // drained first: there is room
        data += n;
        size -= n;
    }
    drain();
    decoder->Send(nullptr, 0);
    drain();
    return 0;
}
