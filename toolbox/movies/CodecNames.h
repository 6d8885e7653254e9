// libavcodec's names for codecs, so that naming one the toolbox knows does not load libavcodec.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vorlane::movies {

// libavcodec's name for the codec: from the codec table (formats/Codecs.cpp) for the codecs in
// it, from libavcodec for any other.
const char* CodecName(AVCodecID id);

}  // namespace vorlane::movies
