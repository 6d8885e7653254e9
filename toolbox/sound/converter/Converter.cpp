#include "sound/converter/Converter.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "diagnostics/Diagnostics.h"
#include "libav/CodecFacts.h"
#include "libav/Libav.h"

namespace vorlane::sound::converter {
namespace {

constexpr int kMaxChannels = 64;
constexpr size_t kPcmPacketFrames = 4096;  // uncompressed input goes to the decoder in these
constexpr size_t kMaxGroupedBlocks = 1024;
constexpr size_t kFirstPoolBytes = 16 * 1024;
constexpr int kMaxEmptyFetches = 1000;  // a procedure that says "more" but never gives any
constexpr int kMaxFailuresInRow = 1000;

int RateHz(UnsignedFixed rate) {
    return int((uint64_t(rate) + 0x8000) >> 16);
}

// The uncompressed input codecs whose bytes are the output's bytes for this output size.
bool IsOutputLayout(AVCodecID codec, int bits) {
    constexpr bool little = std::endian::native == std::endian::little;
    switch (codec) {
        case AV_CODEC_ID_PCM_U8:
            return bits == 8;
        case AV_CODEC_ID_PCM_S16LE:
            return bits == 16 && little;
        case AV_CODEC_ID_PCM_S16BE:
            return bits == 16 && !little;
        case AV_CODEC_ID_PCM_S24LE:
            return bits == 24 && little;
        case AV_CODEC_ID_PCM_S24BE:
            return bits == 24 && !little;
        case AV_CODEC_ID_PCM_S32LE:
            return bits == 32 && little;
        case AV_CODEC_ID_PCM_S32BE:
            return bits == 32 && !little;
        default:
            return false;
    }
}

std::string FormatName(OSType format) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((format >> shift) & 0xFF);
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return name;
}

}  // namespace

Converter::Converter(const SoundComponentData& input, OutputFormat output)
    : input_(input), output_(output), stage_(output) {}

namespace {

// Why two formats cannot be converted, or nothing when they can.
const char* Unconvertible(const SoundComponentData& input, const SoundComponentData& output,
                          OSErr* err) {
    *err = badFormat;
    if (output.format != kSoundNotCompressed)
        return "the output must be uncompressed";
    if (output.numChannels != input.numChannels || output.sampleSize != input.sampleSize ||
        output.sampleRate != input.sampleRate)
        return "the output must keep the input's channels, sample size and rate";
    const int bits = output.sampleSize;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "only 8, 16, 24 and 32-bit output exists";
    if (output.numChannels < 1 || output.numChannels > kMaxChannels)
        return "unsupported channel count";
    if (RateHz(output.sampleRate) < 1)
        return "no sample rate";
    *err = siInvalidCompression;
    if (!CodecForFormat(input.format, input.sampleSize))
        return "no decoder for this format";
    *err = noErr;
    return nullptr;
}

}  // namespace

OSErr Converter::Open(const SoundComponentData& input, const SoundComponentData& output,
                      std::unique_ptr<Converter>* result) {
    OSErr err = noErr;
    if (const char* why = Unconvertible(input, output, &err)) {
        vorlane::diag::Linef("sound converter (%s, %d channels, %d-bit): %s",
                             FormatName(input.format).c_str(), input.numChannels, input.sampleSize,
                             why);
        return err;
    }
    OutputFormat format{output.numChannels, output.sampleSize, RateHz(output.sampleRate)};
    *result = std::make_unique<Converter>(input, format);
    return noErr;
}

OSErr Converter::SetDecompressionParams(std::span<const uint8_t> bytes, bool present) {
    if (!present) {
        params_.reset();
        return noErr;
    }
    std::optional<DecompressionParams> params = DecodeDecompressionParams(bytes);
    if (!params || params->channels > kMaxChannels || params->sampleRate > kMostSampleRate)
        return paramErr;
    if (!PlanInput(input_.format, input_.sampleSize, input_.numChannels, &*params))
        return badFormat;
    params_ = std::move(params);
    return noErr;
}

void Converter::Stop() {
    decoder_.reset();
    stage_.Reset();
    chunk_ = {};
    begun_ = inputEnded_ = flushSent_ = finished_ = diagnosed_ = false;
    emptyFetches_ = failuresInRow_ = 0;
}

void Converter::Diagnose(const char* what) {
    if (diagnosed_)
        return;
    diagnosed_ = true;
    vorlane::diag::Linef("sound converter (%s): %s", FormatName(input_.format).c_str(), what);
}

OSErr Converter::Begin() {
    Stop();
    lastBufferSize_ = 0;
    const DecompressionParams* params = params_ ? &*params_ : nullptr;
    std::optional<InputPlan> plan =
        PlanInput(input_.format, input_.sampleSize, input_.numChannels, params);
    if (!plan) {
        Diagnose("cannot be decoded without its decompression parameters");
        return badFormat;
    }
    plan_ = *plan;
    // The decoder drops the priming that its own parameters declare (Opus's pre-skip);
    // skipFrames counts what it does not know of, dropped here from its output.
    skipLeft_ = params ? params->skipFrames : 0;
    keepLeft_ = params && params->keepFrames ? params->keepFrames : kAllFrames;

    const int channels = params && params->channels > 0 ? params->channels : input_.numChannels;
    const int rate =
        params && params->sampleRate > 0 ? int(params->sampleRate) : RateHz(input_.sampleRate);
    copy_ = IsOutputLayout(plan_.codec, output_.bits) && channels == output_.channels &&
            std::abs(rate - output_.rate) <= 1;

    inputChannels_ = channels;
    inputRate_ = rate;
    pcm_ = copy_ ? std::nullopt : PcmLayoutFor(plan_.codec);
    // Unpacked samples that already are the output's (the other byte order, 8-bit samples of
    // the other sign) go straight to the caller's buffer, as copied ones do.
    unpackToOutput_ = pcm_ && output_.bits != 24 && channels == output_.channels &&
                      std::abs(rate - output_.rate) <= 1 &&
                      libav::BytesPerSample(pcm_->out) * 8 == output_.bits &&
                      pcm_->out != AV_SAMPLE_FMT_FLT && pcm_->out != AV_SAMPLE_FMT_DBL;
    if (pcm_ && !unpackToOutput_) {
        const size_t samples = kPcmPacketFrames * size_t(channels);
        pcmSamples_.resize(samples * size_t(libav::BytesPerSample(pcm_->out)));
    }

    if (!copy_ && !pcm_) {
        // Only decoding needs FFmpeg: copied and unpacked sound never loads it.
        if (!libav::Load(libav::Library::Avcodec))
            return siInvalidCompression;
        if (!frame_)
            frame_.reset(av_frame_alloc());
        if (!packet_)
            packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_)
            return notEnoughBufferSpace;
        const AVCodec* codec = avcodec_find_decoder(plan_.codec);
        decoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!decoder_)
            return siInvalidCompression;
        AVCodecContext* c = decoder_.get();
        if (params && params->channelMask && std::popcount(params->channelMask) == channels)
            av_channel_layout_from_mask(&c->ch_layout, params->channelMask);
        else
            av_channel_layout_default(&c->ch_layout, channels);
        c->sample_rate = rate;
        c->pkt_timebase = AVRational{1, rate};
        c->block_align = int(plan_.blockBytes);
        if (params) {
            if (params->blockAlign > 0)
                c->block_align = params->blockAlign;
            c->bits_per_coded_sample = params->bitsPerCodedSample;
            c->bits_per_raw_sample = params->bitsPerRawSample;
            c->bit_rate = params->bitRate;
            c->frame_size = params->frameSize;
            if (!params->extradata.empty()) {
                const size_t n = params->extradata.size();
                c->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
                if (!c->extradata)
                    return notEnoughBufferSpace;
                std::memcpy(c->extradata, params->extradata.data(), n);
                c->extradata_size = int(n);
            }
        }
        if (avcodec_open2(c, codec, nullptr) < 0) {
            decoder_.reset();
            Diagnose("the decoder does not accept this stream's parameters");
            return badFormat;
        }
    }
    begun_ = true;
    return noErr;
}

void Converter::Fetch(SoundConverterFillBufferDataUPP fill, void* refCon) {
    chunk_ = {};
    if (!fill || inputEnded_) {
        inputEnded_ = true;
        return;
    }
    SoundComponentDataPtr data = nullptr;
    if (!fill(&data, refCon) || !data) {
        inputEnded_ = true;
        return;
    }
    const uint64_t frames = data->sampleCount > 0 ? uint64_t(data->sampleCount) : 0;
    uint64_t bytes = 0;
    bool haveBytes = false;
    size_t common = 0;
    if (data->flags & kExtendedSoundData) {
        const auto* ext = reinterpret_cast<const ExtendedSoundComponentData*>(data);
        if (ext->extendedFlags & kExtendedSoundBufferSizeValid) {
            bytes = ext->bufferSize > 0 ? uint64_t(ext->bufferSize) : 0;
            haveBytes = true;
        }
        if ((ext->extendedFlags & kExtendedSoundCommonFrameSizeValid) && ext->commonFrameSize > 0)
            common = size_t(ext->commonFrameSize);
    }
    if (!haveBytes) {
        // A plain record counts frames only: enough for formats of a fixed size.
        if (plan_.packeting == Packeting::Frames)
            bytes = frames * plan_.frameBytes;
        else if (plan_.packeting == Packeting::Blocks && plan_.framesPerBlock > 0)
            bytes = frames / plan_.framesPerBlock * plan_.blockBytes;
        else
            Diagnose("input of variable size came without its byte count");
    }
    if (bytes == 0 || !data->buffer) {
        if (++emptyFetches_ > kMaxEmptyFetches) {
            Diagnose("the fill procedure keeps giving no data");
            inputEnded_ = true;
        }
        return;
    }
    emptyFetches_ = 0;
    chunk_.data = data->buffer;
    chunk_.size = size_t(bytes);
    if (plan_.packeting == Packeting::Variable) {
        if (common) {
            chunk_.packetBytes = common;
        } else if (params_ && params_->frameSize > 0 && frames > 0) {
            // Equal packets of a known duration: as many as the chunk's frames make.
            const uint64_t packets = frames / uint64_t(params_->frameSize);
            if (packets > 0 && bytes % packets == 0)
                chunk_.packetBytes = size_t(bytes / packets);
        }
    }
}

size_t Converter::NextPacketBytes() const {
    const size_t left = chunk_.Left();
    switch (plan_.packeting) {
        case Packeting::Frames:
            return std::min(left / plan_.frameBytes, kPcmPacketFrames) * plan_.frameBytes;
        case Packeting::Blocks:
            if (left < plan_.blockBytes)
                return 0;
            if (!plan_.groupBlocks)
                return plan_.blockBytes;
            return std::min(left / plan_.blockBytes, kMaxGroupedBlocks) * plan_.blockBytes;
        case Packeting::Variable:
            // A remainder that is not a whole packet stays with the last one.
            if (chunk_.packetBytes == 0 || left < 2 * chunk_.packetBytes)
                return left;
            return chunk_.packetBytes;
    }
    return left;
}

void Converter::SendPacket(size_t bytes) {
    const size_t need = bytes + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!pool_ || poolBytes_ < need) {
        poolBytes_ = std::max({need, kFirstPoolBytes, poolBytes_ * 2});
        pool_.reset(av_buffer_pool_init(poolBytes_, nullptr));
    }
    AVBufferRef* buffer = pool_ ? av_buffer_pool_get(pool_.get()) : nullptr;
    if (!buffer) {
        Diagnose("out of memory");
        Finish();
        return;
    }
    // Decoders read a little past a packet's end: the copy carries zeroed padding.
    std::memcpy(buffer->data, chunk_.data + chunk_.pos, bytes);
    std::memset(buffer->data + bytes, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->buf = buffer;
    packet_->data = buffer->data;
    packet_->size = int(bytes);
    const int result = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (result == AVERROR(EAGAIN))
        return;  // output first; the packet is sent again
    chunk_.pos += bytes;
    if (result < 0) {
        ++failuresInRow_;
        Diagnose("damaged input was skipped");
    } else {
        failuresInRow_ = 0;
    }
}

void Converter::TakeFrame() {
    int count = frame_->nb_samples;
    int offset = 0;
    if (skipLeft_ > 0 && count > 0) {
        const int dropped = int(std::min<uint64_t>(skipLeft_, uint64_t(count)));
        offset = dropped;
        count -= dropped;
        skipLeft_ -= uint64_t(dropped);
    }
    if (keepLeft_ != kAllFrames && count > 0) {
        count = int(std::min<uint64_t>(keepLeft_, uint64_t(count)));
        keepLeft_ -= uint64_t(count);
    }
    if (count > 0 && !stage_.Append(*frame_, offset, count)) {
        Diagnose("the decoded sound cannot be converted to the output");
        finished_ = true;
    }
    av_frame_unref(frame_.get());
}

void Converter::UnpackFrames() {
    const uint32_t frameBytes = plan_.frameBytes;
    size_t frames = std::min(chunk_.Left() / frameBytes, kPcmPacketFrames);
    if (skipLeft_ > 0) {
        const size_t dropped = size_t(std::min<uint64_t>(skipLeft_, frames));
        chunk_.pos += dropped * frameBytes;
        skipLeft_ -= dropped;
        frames -= dropped;
        if (frames == 0)
            return;
    }
    if (keepLeft_ != kAllFrames) {
        frames = size_t(std::min<uint64_t>(keepLeft_, frames));
        keepLeft_ -= frames;
    }
    UnpackPcm(*pcm_, chunk_.data + chunk_.pos, frames * size_t(inputChannels_), pcmSamples_.data());
    chunk_.pos += frames * frameBytes;

    // The unpacked samples described as a frame for the output stage; the frame owns nothing,
    // and its channels have no meaning, as in the uncompressed formats themselves.
    AVFrame f{};
    f.format = pcm_->out;
    f.sample_rate = inputRate_;
    f.nb_samples = int(frames);
    f.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    f.ch_layout.nb_channels = inputChannels_;
    f.data[0] = pcmSamples_.data();
    f.extended_data = f.data;
    if (!stage_.Append(f, 0, int(frames))) {
        Diagnose("the sound cannot be converted to the output");
        finished_ = true;
    }
}

void Converter::Finish() {
    if (finished_)
        return;
    stage_.Flush();
    finished_ = true;
    chunk_ = {};
}

size_t Converter::CopyableFrames() {
    size_t frames = chunk_.Left() / plan_.frameBytes;
    if (skipLeft_ > 0 && frames > 0) {
        const size_t dropped = size_t(std::min<uint64_t>(skipLeft_, frames));
        chunk_.pos += dropped * plan_.frameBytes;
        skipLeft_ -= dropped;
        frames -= dropped;
    }
    if (keepLeft_ != kAllFrames)
        frames = size_t(std::min<uint64_t>(keepLeft_, frames));
    return frames;
}

bool Converter::Step(SoundConverterFillBufferDataUPP fill, void* refCon) {
    if (finished_)
        return false;
    if (failuresInRow_ > kMaxFailuresInRow) {
        Diagnose("the input cannot be decoded");
        Finish();
        return true;
    }
    if (TakesFromChunk()) {
        if (keepLeft_ == 0 || inputEnded_)
            Finish();
        else
            Fetch(fill, refCon);  // the current chunk holds no whole frame any more
        return true;
    }

    if (pcm_) {
        if (keepLeft_ == 0)
            Finish();
        else if (chunk_.Left() >= plan_.frameBytes)
            UnpackFrames();
        else if (!inputEnded_)
            Fetch(fill, refCon);
        else
            Finish();
        return true;
    }

    const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (received == 0) {
        failuresInRow_ = 0;
        TakeFrame();
        return true;
    }
    if (received == AVERROR_EOF) {
        Finish();
        return true;
    }
    if (received != AVERROR(EAGAIN)) {
        ++failuresInRow_;
        Diagnose("damaged input was skipped");
    }
    if (keepLeft_ == 0) {
        Finish();  // the stream's length is reached: what follows is padding
    } else if (chunk_.Left() > 0) {
        const size_t bytes = NextPacketBytes();
        if (bytes == 0)
            chunk_.pos = chunk_.size;  // a partial frame or block: nothing to decode
        else
            SendPacket(bytes);
    } else if (!inputEnded_) {
        Fetch(fill, refCon);
    } else if (!flushSent_) {
        avcodec_send_packet(decoder_.get(), nullptr);  // drain what the decoder holds
        flushSent_ = true;
    } else {
        Finish();
    }
    return true;
}

bool Converter::Ready(SoundConverterFillBufferDataUPP fill, void* refCon) {
    for (;;) {
        if (!stage_.Empty())
            return true;
        if (TakesFromChunk() && CopyableFrames() > 0)
            return true;
        if (!Step(fill, refCon))
            return false;
    }
}

size_t Converter::Take(uint8_t* dst, size_t maxFrames) {
    if (!stage_.Empty())
        return stage_.Take(dst, maxFrames);
    if (!TakesFromChunk())
        return 0;
    const size_t frames = std::min(CopyableFrames(), maxFrames);
    if (copy_)
        std::memcpy(dst, chunk_.data + chunk_.pos, frames * plan_.frameBytes);
    else
        UnpackPcm(*pcm_, chunk_.data + chunk_.pos, frames * size_t(inputChannels_), dst);
    chunk_.pos += frames * plan_.frameBytes;
    if (keepLeft_ != kAllFrames)
        keepLeft_ -= frames;
    return frames;
}

OSErr Converter::Fill(SoundConverterFillBufferDataUPP fill, void* refCon, uint8_t* out,
                      uint32_t size, uint32_t* bytes, uint32_t* frames, uint32_t* flags) {
    *bytes = *frames = *flags = 0;
    if (!begun_)
        return paramErr;
    const uint32_t frameBytes = output_.FrameBytes();
    const size_t capacity = size / frameBytes;
    if (!out || capacity == 0)
        return paramErr;
    lastBufferSize_ = size;

    size_t written = 0;
    while (written < capacity && Ready(fill, refCon))
        written += Take(out + written * frameBytes, capacity - written);

    *frames = uint32_t(written);
    *bytes = uint32_t(written * frameBytes);
    if (written < capacity)
        *flags = kSoundConverterDidntFillBuffer;
    else if (Ready(fill, refCon))
        *flags = kSoundConverterHasLeftOverData;  // converted ahead, kept for the next call
    return noErr;
}

OSErr Converter::End(uint8_t* out, uint32_t* frames, uint32_t* bytes) {
    *frames = *bytes = 0;
    if (!begun_)
        return noErr;
    const uint32_t frameBytes = output_.FrameBytes();
    // The call carries no buffer size: never write more than the last buffer filled held.
    const size_t capacity = lastBufferSize_ / frameBytes;
    OSErr err = noErr;
    if (capacity > 0 && !out) {
        err = paramErr;
    } else {
        size_t written = 0;
        while (written < capacity && Ready(nullptr, nullptr))
            written += Take(out + written * frameBytes, capacity - written);
        *frames = uint32_t(written);
        *bytes = uint32_t(written * frameBytes);
    }
    Stop();
    return err;
}

}  // namespace vorlane::sound::converter
