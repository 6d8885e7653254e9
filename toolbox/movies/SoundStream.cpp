/*
 * Makes a playable media object, and for a file with one sound stream a whole movie, from what was
 * gathered about that stream. SoundMediaFor chooses the kind of media: units of fixed size if the
 * stream has a layout, else frames from a scanner, else a packet list whose open durations
 * SettleDurations fills in. It then adds the sound description, with the decoder's parameters
 * encoded beside it. The arena and the extents, scanner or packets are moved out of the
 * SoundStream on the way, so one stream makes one media.
 */
#include "movies/SoundStream.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/Diagnostics.h"
#include "libav/CodecFacts.h"
#include "movies/CodecNames.h"
#include "movies/DemuxedBytes.h"
#include "movies/Gapless.h"
#include "movies/SampleDescriptions.h"
#include "movies/ScannedFrameMedia.h"
#include "sound/DecompressionParams.h"

namespace vorlane::movies {

bool PositionCheck::Matches(int64_t pos, const uint8_t* data, size_t n) {
    if (pos < 0)
        return false;
    uint64_t at = uint64_t(pos);
    while (n > 0) {
        if (at < start_ || at >= start_ + length_) {
            start_ = at;
            length_ = std::min<uint64_t>(window_.size(), fork_.size() > at ? fork_.size() - at : 0);
            if (length_ == 0 || !fork_.Read(start_, window_.data(), size_t(length_))) {
                // With length 0 the window holds no position, so the next call reads again rather
                // than compare with what a failed read left.
                length_ = 0;
                return false;
            }
        }
        // A run that crosses the window's edge goes in pieces: in a window over bytes 0 to
        // 262,143, a run of 400 from 262,000 compares 144, then reloads at 262,144 for the other
        // 256.
        size_t piece = size_t(std::min<uint64_t>(n, start_ + length_ - at));
        if (std::memcmp(window_.data() + (at - start_), data, piece) != 0)
            return false;
        data += piece;
        at += piece;
        n -= piece;
    }
    return true;
}

void SettleDurations(SoundStream& s) {
    AVRational frames{1, int(s.rate)};
    for (size_t i = 0; i < s.packets.size(); ++i) {
        PacketEntry& e = s.packets[i];
        if (e.duration > 0)
            continue;
        int64_t d = 0;
        // Time stamps count only when both are known and rising. In a time base of 1/1000 at
        // 48,000 Hz, stamps 0 and 20 give 960 frames.
        if (i + 1 < s.packets.size() && s.packetPts[i] != AV_NOPTS_VALUE &&
            s.packetPts[i + 1] != AV_NOPTS_VALUE && s.packetPts[i + 1] > s.packetPts[i])
            d = av_rescale_q(s.packetPts[i + 1] - s.packetPts[i], s.timeBase, frames);
        if (d <= 0)
            d = s.par->frame_size;
        // frame_size is 0 for a codec without a fixed frame, which the clamp raises to 1; the
        // upper bound keeps the cast from wrapping.
        e.duration = uint32_t(std::clamp<int64_t>(d, 1, UINT32_MAX));
    }
    s.packetPts.clear();
    s.packetPts.shrink_to_fit();
}

namespace {

std::vector<uint8_t> WaveFor(const SoundStream& s, OSType format, uint32_t skipFrames,
                             uint64_t keepFrames) {
    const AVCodecParameters& par = *s.par;
    sound::DecompressionParams p;
    p.format = format;
    p.codecName = CodecName(par.codec_id);
    p.sampleRate = s.rate;
    p.channels = uint16_t(par.ch_layout.nb_channels);
    if (par.ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        p.channelMask = par.ch_layout.u.mask;
    p.bitsPerCodedSample = par.bits_per_coded_sample;
    p.bitsPerRawSample = par.bits_per_raw_sample;
    p.blockAlign = s.layout ? int32_t(s.layout->unitBytes) : par.block_align;
    p.frameSize = s.layout ? int32_t(s.layout->unitFrames) : par.frame_size;
    p.bitRate = par.bit_rate;
    p.skipFrames = skipFrames;
    p.keepFrames = keepFrames;
    if (par.extradata && par.extradata_size > 0)
        p.extradata.assign(par.extradata, par.extradata + par.extradata_size);
    return sound::EncodeDecompressionParams(p);
}

}  // namespace

std::unique_ptr<MediaObject> SoundMediaFor(SoundStream& s, const std::shared_ptr<ForkReader>& fork,
                                           const char* formatName) {
    const AVCodecParameters& par = *s.par;
    std::unique_ptr<MediaObject> media;
    uint32_t skipFrames = 0;
    uint64_t keepFrames = 0;
    std::shared_ptr<DemuxedBytes> demuxed;
    if (s.onDemand)
        demuxed =
            std::make_shared<DemuxedBytes>(fork, s.demuxName, s.index, s.findInfo, s.arenaBytes);
    SampleBytes bytes(fork, std::move(s.arena), std::move(demuxed));
    if (s.layout) {
        media = std::make_unique<FixedFileMedia>(std::move(bytes), std::move(s.extents), *s.layout);
    } else if (s.scanner) {
        int64_t length = s.scannedLength;
        if (!GaplessFrames(s, formatName, &skipFrames, &keepFrames)) {
            diag::Verbose("movie", "the priming and padding the file declares leave no sound");
            length = 0;
        }
        media = std::make_unique<ScannedFrameMedia>(std::move(bytes), std::move(s.scanner), length,
                                                    uint32_t(par.frame_size));
    } else {
        SettleDurations(s);
        if (!GaplessFrames(s, formatName, &skipFrames, &keepFrames)) {
            // Nothing is left to play: the media is empty, as libavcodec's decode of it is.
            diag::Verbose("movie", "the priming and padding the file declares leave no sound");
            s.packets.clear();
        }
        media = std::make_unique<PacketFileMedia>(std::move(bytes), std::move(s.packets));
    }
    media->mediaType = SoundMediaType;
    media->timeScale = TimeScale(s.rate);

    SoundDescription d{};
    d.dataFormat = DataFormatFor(formatName, par);
    d.dataRefIndex = 1;
    d.numChannels = SInt16(par.ch_layout.nb_channels);
    d.sampleSize = SampleSizeFor(par);
    // 0 is for linear PCM, -1 for compressed units of one size, -2 for packets whose sizes may
    // vary.
    d.compressionID = s.layout ? (s.layout->uncompressed ? 0 : -1) : -2;
    // The upper 16 bits hold whole hertz, so the rate must fit below 65,536: 44,100 becomes
    // 0xAC440000.
    d.sampleRate = UnsignedFixed(DescribableRate(s.rate)) << 16;
    // The moves above do not disturb this call: WaveFor reads only par, rate and layout.
    auto wave = WaveFor(s, d.dataFormat, skipFrames, keepFrames);
    media->description = BuildSoundDescription(d, wave);
    return media;
}

// Captures a bare pointer, so the caller must keep the fork alive as long as the returned function
// is in use.
ReadAt ReaderOf(const std::shared_ptr<ForkReader>& fork) {
    return [reader = fork.get()](uint64_t pos, void* dst, size_t n) {
        return reader->Read(pos, dst, n);
    };
}

std::unique_ptr<MovieObject> OneSoundMovie(const std::shared_ptr<ForkReader>& fork, SoundStream& s,
                                           const AVCodecParameters& par, const char* formatName) {
    s.par = &par;
    s.timeBase = AVRational{1, par.sample_rate};
    s.index = 0;
    s.rate = uint32_t(par.sample_rate);
    auto movie = std::make_unique<MovieObject>();
    movie->source = fork;
    auto media = SoundMediaFor(s, fork, formatName);
    // At 48,000 Hz the limit is about 12.4 hours. The stream has been emptied by now, so a caller
    // that gets nothing must gather it anew.
    if (media->duration > INT32_MAX)
        return nullptr;
    AddTrack(movie.get(), std::move(media));
    return movie;
}

}  // namespace vorlane::movies
