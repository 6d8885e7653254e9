#include "sound/converter/decoders/NativeDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libav/CodecFacts.h"

namespace vorlane::sound::converter {

namespace {

// Clipped to [lo, hi] first (NaN to lo, as lrintf's out-of-range result clips), then rounded
// to nearest even by the magic-number addition, which the compiler keeps and vectorises: the
// same integers as lrintf in the default rounding mode, without a library call per sample.
inline float ClipRound(float v, float lo, float hi) {
    constexpr float kMagic = 12582912.0f;  // 1.5 * 2^23: below 2^22 the sum drops the fraction
    v = v > lo ? v : lo;
    v = v < hi ? v : hi;
    return (v + kMagic) - kMagic;
}

inline double ClipRound(double v, double lo, double hi) {
    constexpr double kMagic = 6755399441055744.0;  // 1.5 * 2^52
    v = v > lo ? v : lo;
    v = v < hi ? v : hi;
    return (v + kMagic) - kMagic;
}

}  // namespace

namespace {
template <class Sample>
void PutAs(const int16_t* decoded, size_t frames, size_t channel, size_t channels, Sample* out) {
    for (size_t i = 0; i < frames; ++i) {
        const int v = decoded[i];
        Sample& o = out[i * channels + channel];
        if constexpr (sizeof(Sample) == 1)
            o = Sample((v >> 8) + 128);
        else if constexpr (sizeof(Sample) == 2)
            o = Sample(v);
        else
            o = Sample(int32_t(uint32_t(v) << 16));
    }
}
}  // namespace

void PutChannel(const int16_t* decoded, size_t frames, size_t channel, size_t channels,
                AVSampleFormat format, uint8_t* out) {
    switch (format) {
        case AV_SAMPLE_FMT_U8:
            PutAs(decoded, frames, channel, channels, out);
            break;
        case AV_SAMPLE_FMT_S16:
            PutAs(decoded, frames, channel, channels, reinterpret_cast<int16_t*>(out));
            break;
        default:
            PutAs(decoded, frames, channel, channels, reinterpret_cast<int32_t*>(out));
            break;
    }
}

void RoundFloats(const float* in, size_t samples, AVSampleFormat format, uint8_t* out) {
    switch (format) {
        case AV_SAMPLE_FMT_U8:
            for (size_t i = 0; i < samples; ++i)
                out[i] = uint8_t(int(ClipRound(in[i] * 128.0f, -128.0f, 127.0f)) + 128);
            break;
        case AV_SAMPLE_FMT_S16: {
            auto* s16 = reinterpret_cast<int16_t*>(out);
            for (size_t i = 0; i < samples; ++i)
                s16[i] = int16_t(ClipRound(in[i] * 32768.0f, -32768.0f, 32767.0f));
            break;
        }
        default: {
            auto* s32 = reinterpret_cast<int32_t*>(out);
            for (size_t i = 0; i < samples; ++i)
                s32[i] =
                    int32_t(ClipRound(double(in[i] * 2147483648.0f), -2147483648.0, 2147483647.0));
            break;
        }
    }
}

void NativeDecoder::SetLayout(AVSampleFormat format, int channels, int rate) {
    format_ = format;
    channels_ = channels;
    rate_ = rate;
    frameBytes_ = size_t(libav::BytesPerSample(format)) * size_t(channels);
}

uint8_t* NativeDecoder::Reserve(size_t frames) {
    // Room is counted after the frames already held, so several Reserve and Commit pairs within
    // one packet append. Resizing may move the buffer, which makes pointers from earlier calls
    // stale.
    const size_t need = (held_ + frames) * frameBytes_;
    if (samples_.size() < need)
        samples_.resize(need);
    return samples_.data() + held_ * frameBytes_;
}

Decoder::Sent NativeDecoder::Send(const uint8_t* data, size_t size) {
    if (held_ > 0)
        return Sent::Full;
    if (!data) {
        draining_ = true;
        Drain();
        return Sent::Taken;
    }
    return Decode(data, size) ? Sent::Taken : Sent::Damaged;
}

Decoder::Got NativeDecoder::Receive(const AVFrame** frame) {
    if (held_ == 0)
        return draining_ ? Got::End : Got::NeedInput;
    // The frame describes the held samples; their channels have no meaning beyond their
    // count, as the streams these decoders take carry none beyond it either.
    frame_ = AVFrame{};
    frame_.format = format_;
    frame_.sample_rate = rate_;
    frame_.nb_samples = int(held_);
    frame_.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    frame_.ch_layout.nb_channels = channels_;
    frame_.data[0] = samples_.data();
    frame_.extended_data = frame_.data;
    // Only the count is cleared. The bytes stay where the frame points until a later Send decodes
    // over them.
    held_ = 0;
    *frame = &frame_;
    return Got::Frames;
}

}  // namespace vorlane::sound::converter
