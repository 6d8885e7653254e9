// libavcodec's decoders: every compressed format, and the stand-in for the other decoders.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "diagnostics/Diagnostics.h"
#include "libav/Libav.h"
#include "sound/converter/FFmpegHandles.h"
#include "sound/converter/decoders/Decoder.h"

namespace vorlane::sound::converter {
namespace {

// The smallest pool buffer, so that a run of small but growing packets does not rebuild the pool
// each time.
constexpr size_t kFirstPoolBytes = 16 * 1024;

// Open must return noErr before Send or Receive is called, since both use context_ unchecked. Send
// copies each packet into a pooled buffer, and Receive lends out the one frame_, which is reused
// from call to call.
class LibavDecoder final : public Decoder {
  public:
    OSErr Open(const DecoderSetup& setup);
    Sent Send(const uint8_t* data, size_t size) override;
    Got Receive(const AVFrame** frame) override;

  private:
    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    BufferPoolPtr pool_;
    size_t poolBytes_ = 0;
};

OSErr LibavDecoder::Open(const DecoderSetup& setup) {
    // Loaded before the first av_ call below. Running out of memory is reported apart from a
    // library that cannot be had.
    if (!libav::Load(libav::Library::Avcodec))
        return libav::LoadFailedForMemory(libav::Library::Avcodec) ? memFullErr
                                                                   : siInvalidCompression;
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_)
        return notEnoughBufferSpace;
    const AVCodec* codec = avcodec_find_decoder(setup.codec);
    if (!codec)
        diag::Verbose("decoder", "libavcodec has no decoder for this stream");
    // An unknown codec leaves the context null too, so the one test below covers both failures.
    context_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context_)
        return siInvalidCompression;
    AVCodecContext* c = context_.get();
    const DecompressionParams* params = setup.params;
    // The mask is used only when it has one bit per channel: 0x3F has six bits, so it fits 6
    // channels, while a 2-channel stream with that mask gets the default stereo layout.
    if (params && params->channelMask && std::popcount(params->channelMask) == setup.channels)
        av_channel_layout_from_mask(&c->ch_layout, params->channelMask);
    else
        av_channel_layout_default(&c->ch_layout, setup.channels);
    c->sample_rate = setup.rate;
    c->pkt_timebase = AVRational{1, setup.rate};
    c->block_align = int(setup.blockBytes);
    if (params) {
        // A positive alignment from the parameters overrides the block size set above; zero leaves
        // that in place.
        if (params->blockAlign > 0)
            c->block_align = params->blockAlign;
        c->bits_per_coded_sample = params->bitsPerCodedSample;
        c->bits_per_raw_sample = params->bitsPerRawSample;
        c->bit_rate = params->bitRate;
        c->frame_size = params->frameSize;
        if (!params->extradata.empty()) {
            const size_t n = params->extradata.size();
            // The context owns extradata and libavcodec frees it with av_free, so it must come
            // from libav's allocator. The zeroed tail is the padding that its bit readers may run
            // into.
            c->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!c->extradata)
                return notEnoughBufferSpace;
            std::memcpy(c->extradata, params->extradata.data(), n);
            c->extradata_size = int(n);
        }
    }
    if (int rc = avcodec_open2(c, codec, nullptr); rc < 0) {
        diag::Verbosef("decoder", "libavcodec cannot open the stream: %s",
                       libav::ErrorText(rc).c_str());
        context_.reset();
        // Memory that ran out is no fault of the stream's.
        return rc == AVERROR(ENOMEM) ? memFullErr : badFormat;
    }
    return noErr;
}

Decoder::Sent LibavDecoder::Send(const uint8_t* data, size_t size) {
    if (!data) {
        // A null packet starts draining: Receive then gives the frames still held, and End after
        // the last.
        avcodec_send_packet(context_.get(), nullptr);
        return Sent::Taken;
    }
    const size_t need = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!pool_ || poolBytes_ < need) {
        // At least doubling keeps rebuilds rare: from 16384 bytes, a need of 20000 gives 32768.
        // Buffers the decoder still references outlive the pool they came from.
        poolBytes_ = std::max({need, kFirstPoolBytes, poolBytes_ * 2});
        pool_.reset(av_buffer_pool_init(poolBytes_, nullptr));
    }
    AVBufferRef* buffer = pool_ ? av_buffer_pool_get(pool_.get()) : nullptr;
    if (!buffer)
        return Sent::Damaged;
    // Decoders read a little past a packet's end: the copy carries zeroed padding.
    std::memcpy(buffer->data, data, size);
    std::memset(buffer->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The packet takes over this reference, and the unref after sending releases it. A decoder
    // that needs the bytes longer holds a reference of its own.
    packet_->buf = buffer;
    packet_->data = buffer->data;
    packet_->size = int(size);
    const int result = avcodec_send_packet(context_.get(), packet_.get());
    av_packet_unref(packet_.get());
    // The packet was not consumed, so the caller must receive frames and then send the same bytes
    // again.
    if (result == AVERROR(EAGAIN))
        return Sent::Full;
    return result < 0 ? Sent::Damaged : Sent::Taken;
}

Decoder::Got LibavDecoder::Receive(const AVFrame** frame) {
    // Releases the previous frame, so a pointer handed out earlier no longer has its samples.
    // *frame is written only when Frames is returned.
    av_frame_unref(frame_.get());
    const int received = avcodec_receive_frame(context_.get(), frame_.get());
    if (received == 0) {
        *frame = frame_.get();
        return Got::Frames;
    }
    if (received == AVERROR_EOF)
        return Got::End;
    return received == AVERROR(EAGAIN) ? Got::NeedInput : Got::Damaged;
}

}  // namespace

std::unique_ptr<Decoder> OpenLibavDecoder(const DecoderSetup& setup, OSErr* err) {
    auto decoder = std::make_unique<LibavDecoder>();
    *err = decoder->Open(setup);
    if (*err != noErr)
        return nullptr;
    return decoder;
}

}  // namespace vorlane::sound::converter
