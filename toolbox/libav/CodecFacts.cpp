/*
 * Answers size and layout questions about FFmpeg's sample formats using nothing but its enum
 * constants, so no library call is made. PackedFormat holds the one table of planar and
 * interleaved pairs, and the other two functions are derived from it.
 */
#include "libav/CodecFacts.h"

namespace vorlane::libav {
// Planar formats are folded into their interleaved twins first, so FLTP is counted as FLT and
// gives 4. The size is that of one channel's sample, not of a frame across all channels.
int BytesPerSample(AVSampleFormat format) {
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
            // AV_SAMPLE_FMT_NONE ends here too, so a caller that divides by the result must rule
            // out 0 first.
            return 0;
    }
}

// A format is planar exactly when PackedFormat changes it. A planar format without a case there
// would therefore be reported as interleaved, and its size as 0.
bool IsPlanar(AVSampleFormat format) {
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
        // Formats that are already interleaved, and AV_SAMPLE_FMT_NONE, come back unchanged, so
        // applying the function twice does no harm.
        default:
            return format;
    }
}

}  // namespace vorlane::libav
