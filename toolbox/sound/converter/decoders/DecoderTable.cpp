/*
 * Chooses the decoder for a stream by scanning a constant table for its codec, and hands the
 * stream to libavcodec when the row is absent, unavailable or declines it. OpenDecoder falls back
 * in this way, while OpenNativeDecoder returns null instead. The environment setting hides the
 * table from OpenDecoder and HasNativeDecoder, but not from OpenNativeDecoder or
 * NativeDecoderCodecs. No choice is remembered here, so each call decides afresh.
 */
#include <cstdlib>
#include <cstring>

#include "diagnostics/Diagnostics.h"
#include "sound/converter/decoders/Decoder.h"
#include "sound/converter/decoders/NativeBackends.h"

namespace vorlane::sound::converter {
namespace {

struct Backend {
    AVCodecID codec;
    const char* library;  // for the verbose line
    bool (*available)();
    std::unique_ptr<Decoder> (*open)(const DecoderSetup& setup);
};

// Lookups stop at the first match, so a codec gets one row. The two MACE codecs share their
// functions, and setup.codec tells open which one it has.
constexpr Backend kBackends[] = {
    {AV_CODEC_ID_FLAC, "libFLAC", FlacAvailable, OpenFlacDecoder},
    {AV_CODEC_ID_MP3, "libmpg123", Mpg123Available, OpenMpg123Decoder},
    {AV_CODEC_ID_VORBIS, "libvorbis", VorbisAvailable, OpenVorbisDecoder},
    {AV_CODEC_ID_OPUS, "libopus", OpusAvailable, OpenOpusDecoder},
    {AV_CODEC_ID_ADPCM_IMA_QT, "the converter's own IMA 4:1 decoder", Ima4Available,
     OpenIma4Decoder},
    {AV_CODEC_ID_MACE3, "the converter's own MACE decoder", MaceAvailable, OpenMaceDecoder},
    {AV_CODEC_ID_MACE6, "the converter's own MACE decoder", MaceAvailable, OpenMaceDecoder},
};

// The row for codec, when there is one; nothing with VORLANE_DECODER=libav.
const Backend* RowFor(AVCodecID codec) {
    if (DecoderChoiceFromEnvironment() == DecoderChoice::LibavOnly)
        return nullptr;
    for (const Backend& b : kBackends) {
        if (b.codec == codec)
            return &b;
    }
    return nullptr;
}

// Null has three causes here: the setting, no row, or a backend that is not available. OpenDecoder
// calls RowFor itself because its verbose line tells them apart.
const Backend* NativeBackend(AVCodecID codec) {
    const Backend* b = RowFor(codec);
    return b && b->available() ? b : nullptr;
}

}  // namespace

DecoderChoice DecoderChoiceFromEnvironment() {
    // Read at each use, so that a test can run one process over both choices.
    const char* setting = std::getenv("VORLANE_DECODER");
    // Only the exact value libav counts: unset, or LIBAV in capitals, gives Native.
    return setting && std::strcmp(setting, "libav") == 0 ? DecoderChoice::LibavOnly
                                                         : DecoderChoice::Native;
}

std::vector<AVCodecID> NativeDecoderCodecs() {
    std::vector<AVCodecID> codecs;
    for (const Backend& b : kBackends)
        codecs.push_back(b.codec);
    return codecs;
}

// Scans the table directly, not through RowFor, so VORLANE_DECODER=libav has no effect here.
std::unique_ptr<Decoder> OpenNativeDecoder(const DecoderSetup& setup) {
    for (const Backend& b : kBackends) {
        if (b.codec == setup.codec)
            return b.available() ? b.open(setup) : nullptr;
    }
    return nullptr;
}

// True speaks for the codec, not for a given stream: OpenDecoder still sends a chained Vorbis
// stream to libavcodec.
bool HasNativeDecoder(AVCodecID codec) {
    return NativeBackend(codec) != nullptr;
}

std::unique_ptr<Decoder> OpenDecoder(const DecoderSetup& setup, OSErr* err) {
    // A chained Vorbis stream goes on in one decoder that reads each link's headers from the
    // packets, as libavcodec's does and libvorbis's cannot.
    const bool chainedVorbis =
        setup.codec == AV_CODEC_ID_VORBIS && setup.params && !setup.params->links.empty();
    const Backend* row = RowFor(setup.codec);
    const char* instead = "libavcodec";
    if (!row && DecoderChoiceFromEnvironment() == DecoderChoice::LibavOnly) {
        instead = "libavcodec (VORLANE_DECODER=libav)";
    } else if (row && chainedVorbis) {
        instead = "libavcodec (a chained stream, whose links' headers it reads)";
    } else if (row && !row->available()) {
        instead = "libavcodec (no usable library of its own)";
    } else if (row) {
        // A success sets *err here; after a refusal OpenLibavDecoder sets it, whatever the
        // outcome.
        if (auto decoder = row->open(setup)) {
            vorlane::diag::Verbosef("decoder", "%s, %d channels at %d Hz", row->library,
                                    setup.channels, setup.rate);
            *err = noErr;
            return decoder;
        }
        instead = "libavcodec (the stream is beyond its own library)";
    }
    auto decoder = OpenLibavDecoder(setup, err);
    if (decoder) {
        vorlane::diag::Verbosef("decoder", "%s, %d channels at %d Hz", instead, setup.channels,
                                setup.rate);
    }
    return decoder;
}

}  // namespace vorlane::sound::converter
