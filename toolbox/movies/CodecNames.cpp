/*
 * Looks a codec id up in the toolbox's table before asking libavcodec, whose answer is never null.
 */
#include "movies/CodecNames.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "formats/Codecs.h"

namespace vorlane::movies {

const char* CodecName(AVCodecID id) {
    if (const formats::Codec* known = formats::CodecById(id))
        return known->name;
    return avcodec_get_name(id);
}

}  // namespace vorlane::movies
