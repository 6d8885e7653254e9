/*
 * Answers questions about uncompressed codecs and sample formats from a constant table and
 * switches, using FFmpeg's enum values but calling none of its functions. Both codec look-ups walk
 * the same table. The sample format questions rest on PackedFormat, so a format added there is
 * covered by the others once its packed form is known.
 */
#include "libav/CodecFacts.h"

namespace vorlane::libav {
namespace {

// The bits are those of a sample as stored, so mu-law and A-law have 8 although they decode to a
// wider range.
constexpr PcmCodec kPcmCodecs[] = {
    {AV_CODEC_ID_PCM_U8, "pcm_u8", 8},        {AV_CODEC_ID_PCM_S8, "pcm_s8", 8},
    {AV_CODEC_ID_PCM_S16LE, "pcm_s16le", 16}, {AV_CODEC_ID_PCM_S16BE, "pcm_s16be", 16},
    {AV_CODEC_ID_PCM_U16LE, "pcm_u16le", 16}, {AV_CODEC_ID_PCM_U16BE, "pcm_u16be", 16},
    {AV_CODEC_ID_PCM_S24LE, "pcm_s24le", 24}, {AV_CODEC_ID_PCM_S24BE, "pcm_s24be", 24},
    {AV_CODEC_ID_PCM_U24LE, "pcm_u24le", 24}, {AV_CODEC_ID_PCM_U24BE, "pcm_u24be", 24},
    {AV_CODEC_ID_PCM_S32LE, "pcm_s32le", 32}, {AV_CODEC_ID_PCM_S32BE, "pcm_s32be", 32},
    {AV_CODEC_ID_PCM_U32LE, "pcm_u32le", 32}, {AV_CODEC_ID_PCM_U32BE, "pcm_u32be", 32},
    {AV_CODEC_ID_PCM_S64LE, "pcm_s64le", 64}, {AV_CODEC_ID_PCM_S64BE, "pcm_s64be", 64},
    {AV_CODEC_ID_PCM_F32LE, "pcm_f32le", 32}, {AV_CODEC_ID_PCM_F32BE, "pcm_f32be", 32},
    {AV_CODEC_ID_PCM_F64LE, "pcm_f64le", 64}, {AV_CODEC_ID_PCM_F64BE, "pcm_f64be", 64},
    {AV_CODEC_ID_PCM_MULAW, "pcm_mulaw", 8},  {AV_CODEC_ID_PCM_ALAW, "pcm_alaw", 8},
};

}  // namespace

std::optional<PcmCodec> PcmCodecById(AVCodecID id) {
    for (const PcmCodec& c : kPcmCodecs)
        if (c.id == id)
            return c;
    return std::nullopt;
}

std::optional<PcmCodec> PcmCodecByName(std::string_view name) {
    // The whole name must match, case included: "pcm_s16" finds nothing, "pcm_s16le" does.
    for (const PcmCodec& c : kPcmCodecs)
        if (name == c.name)
            return c;
    return std::nullopt;
}

int BytesPerSample(AVSampleFormat format) {
    // Planar formats are packed first and need no cases here: S16P becomes S16 and gives 2.
    switch (PackedFormat(format)) {
        case AV_SAMPLE_FMT_U8:
            return 1;
        case AV_SAMPLE_FMT_S16:
            return 2;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_FLT:
            return 4;
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_S64:
            return 8;
        default:
            return 0;
    }
}

bool IsPlanar(AVSampleFormat format) {
    // FLTP packs to FLT, which differs, so it is planar; FLT comes back as itself.
    return PackedFormat(format) != format;
}

AVSampleFormat PackedFormat(AVSampleFormat format) {
    switch (format) {
        case AV_SAMPLE_FMT_U8P:
            return AV_SAMPLE_FMT_U8;
        case AV_SAMPLE_FMT_S16P:
            return AV_SAMPLE_FMT_S16;
        case AV_SAMPLE_FMT_S32P:
            return AV_SAMPLE_FMT_S32;
        case AV_SAMPLE_FMT_FLTP:
            return AV_SAMPLE_FMT_FLT;
        case AV_SAMPLE_FMT_DBLP:
            return AV_SAMPLE_FMT_DBL;
        case AV_SAMPLE_FMT_S64P:
            return AV_SAMPLE_FMT_S64;
        // Packed formats, AV_SAMPLE_FMT_NONE and unknown values pass through unchanged, so
        // IsPlanar is false for them.
        default:
            return format;
    }
}

}  // namespace vorlane::libav
