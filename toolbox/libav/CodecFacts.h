// What the toolbox knows of uncompressed codecs and sample formats without asking FFmpeg:
// uncompressed sound plays without loading any of its libraries.
#pragma once

#include <optional>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

namespace vorlane::libav {

struct PcmCodec {
    AVCodecID id;
    const char* name;  // libavcodec's name for it
    int bits;          // of one sample
};

// The linear PCM, mu-law and A-law codecs; nothing for any other.
std::optional<PcmCodec> PcmCodecById(AVCodecID id);
std::optional<PcmCodec> PcmCodecByName(std::string_view name);

// Bytes of one sample; 0 for none.
int BytesPerSample(AVSampleFormat format);
bool IsPlanar(AVSampleFormat format);
// The interleaved format of the same samples.
AVSampleFormat PackedFormat(AVSampleFormat format);

}  // namespace vorlane::libav
