#include "movies/CodecNames.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "libav/CodecFacts.h"

namespace vorlane::movies {

const char* CodecName(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_FLAC:
            return "flac";
        case AV_CODEC_ID_MP1:
            return "mp1";
        case AV_CODEC_ID_MP2:
            return "mp2";
        case AV_CODEC_ID_MP3:
            return "mp3";
        case AV_CODEC_ID_VORBIS:
            return "vorbis";
        case AV_CODEC_ID_OPUS:
            return "opus";
        case AV_CODEC_ID_ADPCM_IMA_QT:  // decoded by the converter itself
            return "adpcm_ima_qt";
        default:
            break;
    }
    if (auto pcm = libav::PcmCodecById(id))
        return pcm->name;
    return avcodec_get_name(id);
}

}  // namespace vorlane::movies
