#include "sound/converter/InputFormat.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/ByteOrder.h"
#include "formats/Codecs.h"
#include "libav/Libav.h"
#include "sound/converter/PcmUnpack.h"
#include "sound/converter/decoders/Decoder.h"

namespace vorlane::sound::converter {
namespace {

AVCodecID FixedCode(OSType format) {
    const formats::Codec* c = formats::CodecByCode(format);
    return c ? c->id : AV_CODEC_ID_NONE;
}

// Codes the platform's tables do not list: "ms" plus a WAV format tag, or a code of the
// QuickTime container as libavformat maps it.
AVCodecID ContainerCode(OSType format) {
    if (!libav::Load(libav::Library::Avformat))
        return AV_CODEC_ID_NONE;
    if ((format >> 16) == (('m' << 8) | 's')) {
        const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), nullptr};
        return av_codec_get_id(riff, format & 0xFFFF);
    }
    const AVCodecTag* const mov[] = {avformat_get_mov_audio_tags(), nullptr};
    // libavformat's tables are keyed by the code as it lies in memory (first character lowest).
    return av_codec_get_id(mov, bytes::Swapped32(format));
}

// A code made of the first four letters of a libavcodec codec name, space padded ("wavp" for
// WavPack, "tta " for TTA): the codec of that name, one with a decoder first.
AVCodecID CodecNamePrefix(OSType format) {
    if (!libav::Load(libav::Library::Avcodec))
        return AV_CODEC_ID_NONE;
    char code[5] = {char(format >> 24), char(format >> 16), char(format >> 8), char(format), 0};
    AVCodecID found = AV_CODEC_ID_NONE;
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d;
         d = avcodec_descriptor_next(d)) {
        if (d->type != AVMEDIA_TYPE_AUDIO)
            continue;
        char padded[5] = {' ', ' ', ' ', ' ', 0};
        for (size_t i = 0; i < 4 && d->name[i]; ++i)
            padded[i] = d->name[i];
        if (std::strcmp(padded, code) != 0)
            continue;
        if (avcodec_find_decoder(d->id))
            return d->id;
        if (found == AV_CODEC_ID_NONE)
            found = d->id;
    }
    return found;
}

bool IsPcm(AVCodecID id) {
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
}
bool IsAdpcm(AVCodecID id) {
    return id >= AV_CODEC_ID_ADPCM_IMA_QT && id < AV_CODEC_ID_AMR_NB;
}

// Uncompressed sound is unpacked here, without libavcodec; the rest needs a decoder, one on
// its reference library where there is one.
bool HasDecoder(AVCodecID id) {
    if (PcmLayoutFor(id) || HasNativeDecoder(id))
        return true;
    return id != AV_CODEC_ID_NONE && libav::Load(libav::Library::Avcodec) &&
           avcodec_find_decoder(id);
}

// The audio codec a libavcodec name stands for, or nothing.
std::optional<AVCodecID> CodecByName(const std::string& name) {
    // The codecs of the codec table, known without loading libavcodec.
    if (const formats::Codec* known = formats::CodecByName(name))
        return known->id;
    if (!libav::Load(libav::Library::Avcodec))
        return std::nullopt;
    const AVCodecDescriptor* named = avcodec_descriptor_get_by_name(name.c_str());
    if (!named || named->type != AVMEDIA_TYPE_AUDIO)
        return std::nullopt;
    return named->id;
}

int BitsPerSample(AVCodecID id) {
    if (const formats::Codec* known = formats::CodecById(id); known && known->pcmBits)
        return known->pcmBits;
    return libav::Load(libav::Library::Avcodec) ? av_get_bits_per_sample(id) : 0;
}

}  // namespace

std::optional<AVCodecID> CodecForFormat(OSType format, int sampleSize) {
    AVCodecID id = AV_CODEC_ID_NONE;
    if (auto sized = formats::SizedPcmCodec(format, sampleSize)) {
        id = *sized;
    } else {
        id = FixedCode(format);
        if (id == AV_CODEC_ID_NONE)
            id = ContainerCode(format);
        if (id == AV_CODEC_ID_NONE)
            id = CodecNamePrefix(format);
    }
    if (!HasDecoder(id))
        return std::nullopt;
    return id;
}

std::optional<InputPlan> PlanInput(OSType format, int sampleSize, int channels,
                                   const DecompressionParams* params) {
    std::optional<AVCodecID> byFormat = CodecForFormat(format, sampleSize);
    if (!byFormat)
        return std::nullopt;
    InputPlan plan;
    plan.codec = *byFormat;

    // The parameters name the stream's own codec: the byte order of "in24"/"fl32" from a
    // little-endian container, or MP3 carried under "mp4a".
    if (params && !params->codecName.empty()) {
        std::optional<AVCodecID> named = CodecByName(params->codecName);
        if (named && HasDecoder(*named))
            plan.codec = *named;
    }
    int ch = params && params->channels > 0 ? params->channels : channels;
    if (ch <= 0)
        return std::nullopt;

    const AVCodecID id = plan.codec;
    if (IsPcm(id)) {
        int bits = BitsPerSample(id);
        if (bits <= 0 || bits % 8)
            return std::nullopt;  // packed oddities (e.g. 20-bit DVD)
        plan.packeting = Packeting::Frames;
        plan.frameBytes = uint32_t(bits / 8 * ch);
    } else if (id == AV_CODEC_ID_ADPCM_IMA_QT) {
        plan.packeting = Packeting::Blocks;
        plan.blockBytes = 34u * uint32_t(ch);
        plan.framesPerBlock = 64;
    } else if (id == AV_CODEC_ID_MACE3 || id == AV_CODEC_ID_MACE6) {
        // MACE 3:1 turns 2 bytes per channel into 6 frames, MACE 6:1 one byte; the decoder
        // keeps its state across packets, so blocks may be grouped.
        plan.packeting = Packeting::Blocks;
        plan.blockBytes = uint32_t(ch) * (id == AV_CODEC_ID_MACE3 ? 2u : 1u);
        plan.framesPerBlock = 6;
        plan.groupBlocks = true;
    } else if (IsAdpcm(id)) {
        // WAV-style ADPCM: one block of the container's block size per packet.
        plan.needsParams = true;
        plan.packeting = Packeting::Blocks;
        if (params) {
            if (params->blockAlign <= 0)
                return std::nullopt;
            plan.blockBytes = uint32_t(params->blockAlign);
            plan.framesPerBlock = params->frameSize > 0 ? uint32_t(params->frameSize) : 0;
        }
    } else {
        plan.packeting = Packeting::Variable;
        const formats::Codec* known = formats::CodecById(id);
        plan.needsParams = known && known->needsParams;
    }
    if (plan.needsParams && !params)
        return std::nullopt;
    return plan;
}

}  // namespace vorlane::sound::converter
