#include <cstdlib>
#include <cstring>

#include "sound/converter/decoders/Decoder.h"
#include "sound/converter/decoders/NativeBackends.h"

namespace vorlane::sound::converter {
namespace {

struct Backend {
    AVCodecID codec;
    bool (*available)();
    std::unique_ptr<Decoder> (*open)(const DecoderSetup& setup);
};

constexpr Backend kBackends[] = {
    {AV_CODEC_ID_FLAC, FlacAvailable, OpenFlacDecoder},
    {AV_CODEC_ID_MP3, Mpg123Available, OpenMpg123Decoder},
    {AV_CODEC_ID_VORBIS, VorbisAvailable, OpenVorbisDecoder},
    {AV_CODEC_ID_OPUS, OpusAvailable, OpenOpusDecoder},
};

const Backend* NativeBackend(AVCodecID codec) {
    if (DecoderChoiceFromEnvironment() == DecoderChoice::LibavOnly)
        return nullptr;
    for (const Backend& b : kBackends) {
        if (b.codec == codec)
            return b.available() ? &b : nullptr;
    }
    return nullptr;
}

}  // namespace

DecoderChoice DecoderChoiceFromEnvironment() {
    // Read at each use, so that a test can run one process over both choices.
    const char* setting = std::getenv("VORLANE_DECODER");
    return setting && std::strcmp(setting, "libav") == 0 ? DecoderChoice::LibavOnly
                                                         : DecoderChoice::Native;
}

bool HasNativeDecoder(AVCodecID codec) {
    return NativeBackend(codec) != nullptr;
}

std::unique_ptr<Decoder> OpenDecoder(const DecoderSetup& setup, OSErr* err) {
    // A chained Vorbis stream goes on in one decoder that reads each link's headers from the
    // packets, as libavcodec's does and libvorbis's cannot.
    const bool chainedVorbis =
        setup.codec == AV_CODEC_ID_VORBIS && setup.params && !setup.params->links.empty();
    if (const Backend* b = chainedVorbis ? nullptr : NativeBackend(setup.codec)) {
        if (auto decoder = b->open(setup)) {
            *err = noErr;
            return decoder;
        }
    }
    return OpenLibavDecoder(setup, err);
}

}  // namespace vorlane::sound::converter
