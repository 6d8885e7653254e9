/*
 * Builds a movie with one sound track from a Mac file's two forks: the resource fork yields rate,
 * sample size and channels, the data fork the samples. Each step feeds the next: the format fills
 * the codec parameters, these pick a layout, and its unit size trims the data length. A failure
 * returns at once with a reason in *why, and *out is set only at the end.
 */
#include "movies/sys7/Sd2Movie.h"

#include "diagnostics/Diagnostics.h"
#include "formats/Codecs.h"
#include "movies/SoundStream.h"
#include "movies/sys7/SoundDesigner.h"

namespace vorlane::movies {
namespace {

// Signed big-endian samples of the file's size, as "twos" is; 32-bit for a size of no codec.
AVCodecID Codec(uint16_t bits) {
    // A size without a codec comes back as AV_CODEC_ID_NONE inside the result, hence the second
    // test.
    const AVCodecID sized = *formats::SizedPcmCodec(FourCC("twos"), bits);
    return sized != AV_CODEC_ID_NONE ? sized : AV_CODEC_ID_PCM_S32BE;
}

}  // namespace

OSErr OpenSd2Movie(const files::MacFileParts& parts, std::unique_ptr<MovieObject>* out,
                   std::string* why) {
    if (!parts.resourceFork) {
        *why = "Sound Designer II file without its resource fork";
        return noMovieFound;
    }
    OSErr err = noErr;
    // err is not passed on from here: a damaged resource fork counts as noMovieFound.
    auto resources = resources::ResourceFork::View(*parts.resourceFork, &err);
    if (!resources) {
        *why = "Sound Designer II file whose resource fork is damaged";
        return noMovieFound;
    }
    std::string reason;
    auto format = sys7::ReadSd2Format(*resources, &reason);
    if (!format) {
        *why = "Sound Designer II: " + reason;
        return noMovieFound;
    }
    auto fork = ForkReader::Open(parts.dataFork, &err);
    if (!fork) {
        *why = "cannot read the file";
        return err;
    }
    AVCodecParameters par{};
    par.codec_type = AVMEDIA_TYPE_AUDIO;
    par.codec_id = Codec(format->sampleBits);
    par.sample_rate = int(format->sampleRate);
    par.ch_layout.nb_channels = format->channels;
    par.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    par.bits_per_coded_sample = format->sampleBits;
    // Bytes per frame: 16-bit stereo gives 16 / 8 * 2 = 4.
    par.block_align = format->sampleBits / 8 * format->channels;
    // Widened first so that the product is not computed in int.
    par.bit_rate = int64_t(par.sample_rate) * par.block_align * 8;

    SoundStream s;
    s.layout = FixedLayoutFor(par);
    // unitBytes divides the fork's size below, so zero must stop here.
    if (!s.layout || s.layout->unitBytes == 0) {
        *why = "Sound Designer II: unsupported format";
        return noMovieFound;
    }
    // Whole frames only: a trailing part of one is not played.
    uint64_t bytes = fork->size() / s.layout->unitBytes * s.layout->unitBytes;
    // With 4-byte units, 1003 bytes were cut to 1000, and 3 bytes to 0.
    if (bytes == 0) {
        *why = "Sound Designer II file whose data fork holds no whole frame";
        return noMovieFound;
    }
    // One extent spans the trimmed data, so its length and logicalBytes must agree.
    s.extents.push_back({0, 0, bytes, false});
    s.logicalBytes = bytes;
    auto movie = OneSoundMovie(fork, s, par, "sd2");
    if (!movie) {
        *why = "Sound Designer II file too long";
        return noMovieFound;
    }
    diag::Verbosef("movie", "Sound Designer II: %u Hz, %u-bit, %u channel%s, %llu frames",
                   format->sampleRate, unsigned(format->sampleBits), unsigned(format->channels),
                   format->channels == 1 ? "" : "s",
                   static_cast<unsigned long long>(bytes / s.layout->unitBytes));
    *out = std::move(movie);
    return noErr;
}

}  // namespace vorlane::movies
