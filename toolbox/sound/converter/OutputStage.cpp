/*
 * Decoded frames come in through Append, which has Configure choose between a plain copy and
 * swresample, and the resulting bytes collect in held_ between readPos_ and end_ until Take copies
 * them out. Writing is in two steps: Reserve makes room past end_, and Commit moves end_ by what
 * was really written. The resampler is kept from frame to frame and set up anew when the format,
 * rate or layout changes. Flush belongs after the last Append, and Reset before a new stream.
 */
#include "sound/converter/OutputStage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "libav/CodecFacts.h"
#include "libav/Libav.h"

namespace vorlane::sound::converter {
namespace {

constexpr int kMaxPlanes = 64;

// A layout that swresample can work with: decoders that know no channel meaning get the
// default layout of their channel count.
void UsableLayout(const AVChannelLayout& from, AVChannelLayout* to) {
    // av_channel_layout_check gives 0 for a layout that is not valid, so a broken one gets the
    // default as well.
    if (from.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&from) == 0)
        av_channel_layout_default(to, from.nb_channels);
    else
        av_channel_layout_copy(to, &from);
}

// Layouts compared, copied and cleared without libavutil unless they carry a channel map of
// their own: the uncompressed paths never load it.
bool SameLayout(const AVChannelLayout& a, const AVChannelLayout& b) {
    if (a.order == AV_CHANNEL_ORDER_CUSTOM || b.order == AV_CHANNEL_ORDER_CUSTOM)
        return av_channel_layout_compare(&a, &b) == 0;
    if (a.order != b.order || a.nb_channels != b.nb_channels)
        return false;
    // The mask means nothing in an unspecified order, so there the equal counts are enough.
    return a.order == AV_CHANNEL_ORDER_UNSPEC || a.u.mask == b.u.mask;
}

void ClearLayout(AVChannelLayout* layout) {
    if (layout->order == AV_CHANNEL_ORDER_CUSTOM)
        av_channel_layout_uninit(layout);
    *layout = AVChannelLayout{};
}

void CopyLayout(AVChannelLayout* to, const AVChannelLayout& from) {
    // The old channel map is freed before it is overwritten, or it would leak. from must be
    // another object, since it would otherwise be cleared before the copy.
    ClearLayout(to);
    if (from.order == AV_CHANNEL_ORDER_CUSTOM)
        av_channel_layout_copy(to, &from);
    else
        *to = from;
}

}  // namespace

AVSampleFormat IntegerFormatFor(int bits) {
    switch (bits) {
        case 8:
            return AV_SAMPLE_FMT_U8;
        case 16:
            return AV_SAMPLE_FMT_S16;
        // 24-bit output lands here too: libavutil has no 24-bit sample format.
        default:
            return AV_SAMPLE_FMT_S32;
    }
}

OutputStage::OutputStage(OutputFormat format)
    : format_(format), target_(IntegerFormatFor(format.bits)) {}

OutputStage::~OutputStage() {
    ClearLayout(&inLayout_);
}

bool OutputStage::Configure(const AVFrame& frame) {
    // A frame like the last one keeps the resampler, and with it the samples that it still delays
    // from one frame to the next.
    if (inFormat_ == frame.format && inRate_ == frame.sample_rate &&
        SameLayout(inLayout_, frame.ch_layout))
        return direct_ || swr_;

    swr_.reset();
    CopyLayout(&inLayout_, frame.ch_layout);
    inFormat_ = frame.format;
    inRate_ = frame.sample_rate;

    const int inChannels = frame.ch_layout.nb_channels;
    if (inChannels <= 0 || inChannels > kMaxPlanes || frame.sample_rate <= 0)
        return false;
    // Rates that differ only in a fraction (22,254.54 Hz described, 22,254 decoded) are one.
    resampling_ = std::abs(frame.sample_rate - format_.rate) > 1;
    const auto inFormat = AVSampleFormat(frame.format);
    // One planar channel has the same bytes as an interleaved one, so mono S16P can be copied,
    // while stereo S16P needs swresample to interleave it. With 24-bit output the target is S32,
    // and the direct path then still packs each sample.
    direct_ = !resampling_ && inChannels == format_.channels &&
              libav::PackedFormat(inFormat) == target_ &&
              (!libav::IsPlanar(inFormat) || inChannels == 1);
    if (direct_)
        return true;
    if (!libav::Load(libav::Library::Swresample))
        return false;

    // Both start zeroed because av_channel_layout_copy first releases what its destination holds.
    AVChannelLayout in{}, out{};
    UsableLayout(frame.ch_layout, &in);
    // For rates that count as one, swresample is given the output rate on both sides: 22,254 in
    // and 22,255 out would otherwise start a needless resampling.
    const int inRate = resampling_ ? frame.sample_rate : format_.rate;
    if (inChannels == format_.channels)
        av_channel_layout_copy(&out, &in);  // same count: never remix, whatever the labels
    else
        av_channel_layout_default(&out, format_.channels);
    SwrContext* raw = nullptr;
    bool ok = swr_alloc_set_opts2(&raw, &out, target_, format_.rate, &in, inFormat, inRate, 0,
                                  nullptr) >= 0;
    swr_.reset(raw);
    ok = ok && swr_init(swr_.get()) >= 0;
    // With swr_ empty and direct_ false, the same input fails at once in the next call instead of
    // being set up again.
    if (!ok)
        swr_.reset();
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    return ok;
}

// Returns where the next frames go without counting them as held. With end_ at 400, 100 frames of
// 4 bytes need 800 bytes of storage. The pointer is good only until the next Reserve, which may
// move the storage.
uint8_t* OutputStage::Reserve(size_t frames) {
    // Once everything has been taken, writing starts at the front again, which keeps held_ from
    // growing with the length of the stream.
    if (readPos_ >= end_)
        readPos_ = end_ = 0;
    size_t need = end_ + frames * format_.FrameBytes();
    if (held_.size() < need)
        held_.resize(need);
    return held_.data() + end_;
}

void OutputStage::Commit(size_t frames) {
    end_ += frames * format_.FrameBytes();
}

void OutputStage::AppendPacked24(const int32_t* samples, size_t frames) {
    uint8_t* dst = Reserve(frames);
    const size_t count = frames * size_t(format_.channels);
    for (size_t i = 0; i < count; ++i) {
        // The unsigned cast fills with zeros from the top, and the low 8 bits are cut off without
        // rounding. 0x12345678 becomes 0x123456, stored as 56 34 12 on a little-endian machine.
        const uint32_t v = uint32_t(samples[i]) >> 8;  // the top 24 bits
        if constexpr (std::endian::native == std::endian::little) {
            dst[0] = uint8_t(v);
            dst[1] = uint8_t(v >> 8);
            dst[2] = uint8_t(v >> 16);
        } else {
            dst[0] = uint8_t(v >> 16);
            dst[1] = uint8_t(v >> 8);
            dst[2] = uint8_t(v);
        }
        dst += 3;
    }
    Commit(frames);
}

bool OutputStage::Append(const AVFrame& frame, int offset, int count) {
    // An empty range succeeds before Configure, so it cannot change the current setup.
    if (count <= 0)
        return true;
    if (!Configure(frame))
        return false;
    const auto inFormat = AVSampleFormat(frame.format);
    const int bytesPerSample = libav::BytesPerSample(inFormat);
    const bool planar = libav::IsPlanar(inFormat);
    const int channels = frame.ch_layout.nb_channels;

    if (direct_) {
        // The copy starts offset whole frames in: offset 10 in 16-bit stereo is 10 * 2 * 2 = 40
        // bytes. The caller must keep offset and count inside the frame.
        const uint8_t* src = frame.extended_data[0] + size_t(offset) * bytesPerSample * channels;
        if (format_.bits == 24) {
            AppendPacked24(reinterpret_cast<const int32_t*>(src), size_t(count));
        } else {
            std::memcpy(Reserve(size_t(count)), src, size_t(count) * format_.FrameBytes());
            Commit(size_t(count));
        }
        return true;
    }

    std::array<const uint8_t*, kMaxPlanes> in{};
    const int planes = planar ? channels : 1;
    // A plane holds one channel, so offset 10 in 16-bit sound is 20 bytes into each plane, but 40
    // bytes into interleaved stereo. Configure has already limited the channels to kMaxPlanes, so
    // the pointers fit in the array.
    const size_t step = size_t(offset) * bytesPerSample * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p)
        in[size_t(p)] = frame.extended_data[p] + step;

    // This is an upper bound that includes samples delayed from earlier calls. swr_convert may
    // write fewer, so only got frames are counted afterwards.
    const int room = swr_get_out_samples(swr_.get(), count);
    if (room <= 0)
        return true;
    if (format_.bits == 24) {
        const size_t need = size_t(room) * size_t(format_.channels);
        // The 32-bit samples need more room than their packed form, so they go through wide_ and
        // not straight into held_.
        if (wide_.size() < need)
            wide_.resize(need);
        auto* out = reinterpret_cast<uint8_t*>(wide_.data());
        const int got = swr_convert(swr_.get(), &out, room, in.data(), count);
        if (got < 0)
            return false;
        AppendPacked24(wide_.data(), size_t(got));
    } else {
        uint8_t* out = Reserve(size_t(room));
        const int got = swr_convert(swr_.get(), &out, room, in.data(), count);
        // Nothing has been committed yet, so a failed conversion leaves the held output as it was.
        if (got < 0)
            return false;
        Commit(size_t(got));
    }
    return true;
}

void OutputStage::Flush() {
    // Only a change of rate makes swresample hold samples back, so the copy path and plain format
    // changes have nothing to drain.
    if (!swr_ || !resampling_)
        return;
    for (;;) {
        const int room = swr_get_out_samples(swr_.get(), 0);
        if (room <= 0)
            return;
        int got = 0;
        if (format_.bits == 24) {
            const size_t need = size_t(room) * size_t(format_.channels);
            if (wide_.size() < need)
                wide_.resize(need);
            auto* out = reinterpret_cast<uint8_t*>(wide_.data());
            // Null input with a count of 0 asks swresample for its tail. The loop repeats until a
            // call gives no more frames.
            got = swr_convert(swr_.get(), &out, room, nullptr, 0);
            if (got > 0)
                AppendPacked24(wide_.data(), size_t(got));
        } else {
            uint8_t* out = Reserve(size_t(room));
            got = swr_convert(swr_.get(), &out, room, nullptr, 0);
            if (got > 0)
                Commit(size_t(got));
        }
        if (got <= 0)
            return;
    }
}

size_t OutputStage::Take(uint8_t* dst, size_t maxFrames) {
    const uint32_t frameBytes = format_.FrameBytes();
    // Only whole frames are handed out, and dst must have room for them. With 1000 bytes held,
    // 4-byte frames and a maxFrames of 300, n is 250.
    const size_t n = std::min(maxFrames, (end_ - readPos_) / frameBytes);
    if (n == 0)
        return 0;
    std::memcpy(dst, held_.data() + readPos_, n * frameBytes);
    readPos_ += n * frameBytes;
    if (readPos_ >= end_)
        readPos_ = end_ = 0;
    return n;
}

void OutputStage::Reset() {
    swr_.reset();
    direct_ = resampling_ = false;
    // No decoded frame has format -1 and rate 0, so the next one is set up from the start. The two
    // vectors keep their storage for the next conversion.
    inFormat_ = -1;
    inRate_ = 0;
    ClearLayout(&inLayout_);
    readPos_ = end_ = 0;
}

}  // namespace vorlane::sound::converter
