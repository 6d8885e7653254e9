// The converter's decoders: libavcodec for every compressed format, and beside it decoders on
// the reference libraries of the common ones (libFLAC, libmpg123, libvorbis, libopus), which
// load in a fraction of the time and memory. One table picks the decoder by codec; a library
// that is not on the machine, or a stream its decoder does not take, leaves it to libavcodec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/frame.h>
}

#include "sound/DecompressionParams.h"
#include "sound/Sound.h"

namespace vorlane::sound::converter {

// What a decoder is opened with.
struct DecoderSetup {
    AVCodecID codec = AV_CODEC_ID_NONE;
    int channels = 0;
    int rate = 0;             // Hz
    uint32_t blockBytes = 0;  // fixed-size blocks: bytes per block
    int outputBits = 16;      // what the output holds: float sound is rounded to it at once
    const DecompressionParams* params = nullptr;  // may be null
};

class Decoder {
  public:
    enum class Sent { Taken, Full, Damaged };  // Full: receive first, then send it again
    enum class Got { Frames, NeedInput, End, Damaged };

    virtual ~Decoder() = default;
    // One packet's bytes; none (nullptr, 0) at the end of the input, to drain what is held.
    virtual Sent Send(const uint8_t* data, size_t size) = 0;
    // Decoded frames, in *frame until the next call of either function.
    virtual Got Receive(const AVFrame** frame) = 0;
};

// Which decoders the table may pick: the reference libraries first (the default), or
// libavcodec alone (VORLANE_DECODER=libav).
enum class DecoderChoice { Native, LibavOnly };
DecoderChoice DecoderChoiceFromEnvironment();

// Whether a decoder other than libavcodec's would take this codec, with its library loaded;
// such a codec needs no FFmpeg library to be decoded.
bool HasNativeDecoder(AVCodecID codec);

// The codecs that have a decoder of their own (a row of DecoderTable.cpp), whether or not its
// library is there: each needs its row in the codec table (formats/Codecs.cpp) too.
std::vector<AVCodecID> NativeDecoderCodecs();

// The decoder of the codec's own backend alone, with libavcodec never standing in: nothing when
// the codec has no row, its library is missing or it does not take the stream.
std::unique_ptr<Decoder> OpenNativeDecoder(const DecoderSetup& setup);

// The decoder the table picks for setup; nothing, with *err, when none takes the stream.
std::unique_ptr<Decoder> OpenDecoder(const DecoderSetup& setup, OSErr* err);

// The libavcodec decoder itself.
std::unique_ptr<Decoder> OpenLibavDecoder(const DecoderSetup& setup, OSErr* err);

}  // namespace vorlane::sound::converter
