// libavcodec's names for the codecs the toolbox reads and decodes without it, so that naming
// one does not load libavcodec.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vorlane::movies {

// libavcodec's name for the codec: from the toolbox's own table for its own codecs (and the
// uncompressed ones), from libavcodec for any other.
const char* CodecName(AVCodecID id);

}  // namespace vorlane::movies
