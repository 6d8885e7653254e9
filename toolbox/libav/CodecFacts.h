// What the toolbox knows of sample formats without asking FFmpeg: uncompressed sound plays
// without loading any of its libraries (the codecs themselves are in formats/Codecs.h).
#pragma once

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vorlane::libav {

// Bytes of one sample; 0 for none.
int BytesPerSample(AVSampleFormat format);
bool IsPlanar(AVSampleFormat format);
// The interleaved format of the same samples.
AVSampleFormat PackedFormat(AVSampleFormat format);

}  // namespace vorlane::libav
