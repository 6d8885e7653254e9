#include "movies/SoundFormats.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>

#include "core/ByteOrder.h"
#include "formats/Codecs.h"
#include "formats/Opus.h"
#include "movies/CodecNames.h"

namespace vorlane::movies {
namespace {

// All four bytes must lie in 0x20 to 0x7E. Space counts, so "raw " passes, while a tag with a zero
// byte fails and DataFormatFor falls back to the codec's code.
bool Printable(uint32_t code) {
    for (int shift = 0; shift < 32; shift += 8) {
        unsigned c = (code >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

OSType CodeForCodec(const AVCodecParameters& par) {
    return formats::ReportedCode(par.codec_id, CodecName(par.codec_id));
}

}  // namespace

std::optional<UnitLayout> FixedLayoutFor(const AVCodecParameters& par) {
    uint32_t ch = uint32_t(par.ch_layout.nb_channels);
    if (ch == 0 || ch > 64)
        return std::nullopt;
    uint32_t blockAlign = par.block_align > 0 ? uint32_t(par.block_align) : 0;
    if (formats::IsLinearPcm(par.codec_id))
        return UnitLayout{uint32_t(formats::CodecById(par.codec_id)->pcmBits) / 8 * ch, 1, true};
    switch (par.codec_id) {
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_PCM_ALAW:
            return UnitLayout{ch, 1, false};
        case AV_CODEC_ID_ADPCM_IMA_QT:
            return UnitLayout{34 * ch, 64, false};
        case AV_CODEC_ID_MACE3:
            return UnitLayout{2 * ch, 6, false};
        case AV_CODEC_ID_MACE6:
            return UnitLayout{ch, 6, false};
        case AV_CODEC_ID_ADPCM_IMA_WAV:
            // A 4-byte header per channel (one sample), then 4-bit samples.
            if (par.bits_per_coded_sample != 4 || blockAlign <= 4 * ch)
                return std::nullopt;
            return UnitLayout{blockAlign, (blockAlign - 4 * ch) * 2 / ch + 1, false};
        case AV_CODEC_ID_ADPCM_MS:
            // A 7-byte header per channel (two samples), then 4-bit samples.
            if (blockAlign <= 7 * ch)
                return std::nullopt;
            return UnitLayout{blockAlign, (blockAlign - 7 * ch) * 2 / ch + 2, false};
        default:
            return std::nullopt;
    }
}

OSType DataFormatFor(const char* formatName, const AVCodecParameters& par) {
    bool quickTime = std::strncmp(formatName, "mov,", 4) == 0;
    bool aiff = std::strcmp(formatName, "aiff") == 0;
    if ((quickTime || aiff) && par.codec_tag != 0 && Printable(par.codec_tag)) {
        // libavformat keeps a tag as its bytes in file order, first byte lowest.
        OSType tag = bytes::Swapped32(par.codec_tag);
        // Codes that name a family rather than one codec: the codec's own code is clearer.
        if (tag != FourCC("lpcm") && tag != FourCC("NONE") && tag != FourCC("mp4a"))
            return tag;
        if (tag == FourCC("mp4a") && par.codec_id == AV_CODEC_ID_AAC)
            return tag;
    }
    return CodeForCodec(par);
}

namespace {

// Uncompressed output comes in 8, 16, 24 and 32 bits: a source of another width (20-bit FLAC,
// 64-bit floats) is described at the next width that holds it, or at 32 bits.
int16_t PlayableSampleSize(int bits) {
    if (bits <= 8)
        return 8;
    if (bits <= 16)
        return 16;
    if (bits <= 24)
        return 24;
    return 32;
}

int16_t DecodedSampleSize(const AVCodecParameters& par) {
    if (formats::IsLinearPcm(par.codec_id))
        return int16_t(formats::CodecById(par.codec_id)->pcmBits);
    switch (par.codec_id) {
        case AV_CODEC_ID_MACE3:
        case AV_CODEC_ID_MACE6:
            return 8;
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_ALAC:
        case AV_CODEC_ID_WAVPACK:
        case AV_CODEC_ID_TTA:
        case AV_CODEC_ID_APE:
            if (par.bits_per_raw_sample > 0)
                return int16_t(par.bits_per_raw_sample);
            if (par.bits_per_coded_sample > 0)
                return int16_t(par.bits_per_coded_sample);
            return 16;
        default:
            return 16;  // ADPCM, mu-law, A-law and lossy codecs decode to 16-bit sound
    }
}

}  // namespace

int16_t SampleSizeFor(const AVCodecParameters& par) {
    // The decoded width is rounded to a playable one: 64-bit floats give 32, 20-bit FLAC gives 24
    // and MACE gives 8.
    return PlayableSampleSize(DecodedSampleSize(par));
}

uint32_t DescribableRate(uint32_t rate) {
    if (rate < 65536)
        return rate;
    // 176,400 fails at 88,200 and settles at 44,100. d cannot overflow: a 32-bit rate divided by
    // 65,536 already fits, so the loop ends by then.
    for (uint32_t d = 2; d <= rate; d *= 2) {
        if (rate % d != 0)
            break;
        if (rate / d < 65536)
            return rate / d;
    }
    // No power of two fits: the smallest whole divisor that does.
    for (uint32_t d = 2; d <= rate / 8000; ++d) {
        // The loop's bound keeps the result at 8,000 Hz or more. The odd rate 99,225 cannot be
        // halved, but divides by 3 to 33,075.
        if (rate % d == 0 && rate / d < 65536)
            return rate / d;
    }
    return 65535;  // no exact fraction: the converter resamples
}

uint32_t DecoderOwnSkip(const AVCodecParameters& par) {
    if (par.codec_id != AV_CODEC_ID_OPUS || par.extradata_size <= 0)
        return 0;
    return formats::OpusPreSkip({par.extradata, size_t(par.extradata_size)});
}

}  // namespace vorlane::movies
