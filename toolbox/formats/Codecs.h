// The one codec table: each codec the toolbox names, reads or decodes, with libavcodec's name
// for it, the four-character data format a movie reports for it, the codes a sample
// description may name it by, (uncompressed) the bits of one sample, and whether its decoder
// needs the container's codec parameters. Naming a codec, or finding one by name or code,
// needs no FFmpeg library for the codecs here.
#pragma once

#include <optional>
#include <span>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "core/MacTypes.h"

namespace vorlane::formats {

struct Codec {
    AVCodecID id;
    const char* name;  // libavcodec's name for it
    OSType code;       // what a movie reports (0: the first four letters of the name)
    OSType readAs[3];  // the codes that stand for it when read (0: none more)
    int pcmBits;       // uncompressed (linear PCM, mu-law, A-law): bits of one sample
    bool needsParams;  // decoded only with the container's codec parameters (extradata)
};

std::span<const Codec> Codecs();
const Codec* CodecById(AVCodecID id);
const Codec* CodecByName(std::string_view name);
// The codec a code read from a sample description stands for (not the sized PCM codes).
const Codec* CodecByCode(OSType code);

// Uncompressed: linear PCM, mu-law and A-law. Linear PCM: all of them but the companded two.
bool IsUncompressed(AVCodecID id);
bool IsLinearPcm(AVCodecID id);

// The uncompressed codes whose byte layout depends on the sample size ("NONE", "raw ", "twos",
// "sowt"): their codec at sampleSize bits, AV_CODEC_ID_NONE at a size they do not come in;
// nothing for any other code.
std::optional<AVCodecID> SizedPcmCodec(OSType code, int sampleSize);

// The data format a movie reports for the codec: the table's code; for a codec without one
// there (or not in it), the first four letters of name (libavcodec's), space padded.
OSType ReportedCode(AVCodecID id, const char* name);

}  // namespace vorlane::formats
