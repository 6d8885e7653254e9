// MP3 through libmpg123 in feed mode, one frame per packet. Its own gapless trimming is off and
// it reads no info frame: the movie toolbox has already said what to drop, as libavformat
// does, and the converter drops it. For 16-bit output the library gives 16-bit samples itself;
// otherwise its float output is rounded to the output's samples here, as libavcodec's float
// decoder's is by the resampler library.
#define MPG123_NO_LARGENAME  // the calls without file offsets, by their plain names
#include <mpg123.h>

#include <cstring>
#include <vector>

#include "core/ByteOrder.h"
#include "diagnostics/Diagnostics.h"
#include "formats/MpegAudio.h"
#include "loader/LazyLibrary.h"
#include "sound/converter/decoders/NativeBackends.h"
#include "sound/converter/decoders/NativeDecoder.h"

namespace vorlane::sound::converter {
namespace {

loader::LazyLibrary& Library() {
    static loader::LazyLibrary mpg123("libmpg123.so.0", nullptr,
                                      loader::LazyLibrary::WhenMissing::Quiet);
    return mpg123;
}

}  // namespace
}  // namespace vorlane::sound::converter

using vorlane::sound::converter::Library;

VL_FORWARD(Library(), mpg123_handle*, mpg123_new, (const char* decoder, int* error),
           (decoder, error))
VL_FORWARD(Library(), void, mpg123_delete, (mpg123_handle * mh), (mh))
// The header maps mpg123_param to this name.
VL_FORWARD(Library(), int, mpg123_param2, (mpg123_handle * mh, int type, long value, double fvalue),
           (mh, type, value, fvalue))
VL_FORWARD(Library(), int, mpg123_format_none, (mpg123_handle * mh), (mh))
VL_FORWARD(Library(), int, mpg123_format,
           (mpg123_handle * mh, long rate, int channels, int encodings),
           (mh, rate, channels, encodings))
VL_FORWARD(Library(), int, mpg123_open_feed, (mpg123_handle * mh), (mh))
VL_FORWARD(Library(), int, mpg123_feed, (mpg123_handle * mh, const unsigned char* in, size_t size),
           (mh, in, size))
VL_FORWARD(Library(), int, mpg123_decode_frame,
           (mpg123_handle * mh, off_t* num, unsigned char** audio, size_t* bytes),
           (mh, num, audio, bytes))

namespace vorlane::sound::converter {
namespace {

// More frames out of one packet than this is a stream out of step with its packets.
constexpr int kMostFramesPerPacket = 16;

// The parts of a frame header that stay the same through a stream (sync, version, layer,
// sample rate) and whether it is mono.
uint32_t StreamBits(uint32_t header) {
    return (header & formats::kMpegAudioStreamMask) | ((header >> 6 & 3) == 3 ? 1u : 0u);
}

struct HandleDelete {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

class Mpg123Decoder final : public NativeDecoder {
  public:
    bool Open(const DecoderSetup& setup);

  private:
    bool Decode(const uint8_t* data, size_t size) override;

    std::unique_ptr<mpg123_handle, HandleDelete> handle_;
    AVSampleFormat out_ = AV_SAMPLE_FMT_S16;
    bool direct_ = false;         // the library gives the output's samples
    uint32_t streamBits_ = 0;     // of the first frame; 0 before it
    uint32_t rate_ = 0;           // the one rate the decoder is set up to give
    std::vector<uint8_t> whole_;  // a frame cut short, made whole with zeros
};

bool Mpg123Decoder::Open(const DecoderSetup& setup) {
    if (setup.channels < 1 || setup.channels > 2)
        return false;
    int err = 0;
    handle_.reset(mpg123_new(nullptr, &err));
    if (!handle_)
        return false;
    mpg123_handle* h = handle_.get();
    out_ = IntegerFormatFor(setup.outputBits);
    direct_ = out_ == AV_SAMPLE_FMT_S16;
    const long flags = MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD;
    if (mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0) !=
            MPG123_OK ||
        mpg123_param(h, MPG123_ADD_FLAGS, flags, 0) != MPG123_OK ||
        mpg123_format_none(h) != MPG123_OK ||
        mpg123_format(h, setup.rate, setup.channels == 1 ? MPG123_MONO : MPG123_STEREO,
                      direct_ ? MPG123_ENC_SIGNED_16 : MPG123_ENC_FLOAT_32) != MPG123_OK ||
        mpg123_open_feed(h) != MPG123_OK)
        return false;
    rate_ = setup.rate;
    SetLayout(out_, setup.channels, setup.rate);
    return true;
}

bool Mpg123Decoder::Decode(const uint8_t* data, size_t size) {
    mpg123_handle* h = handle_.get();
    // A packet that is not a frame of this stream is damage: fed on, it would set the
    // decoder's stream off in another format.
    if (size < 4)
        return false;
    const uint32_t header = bytes::U32(std::span<const uint8_t>(data, size), 0);
    const uint32_t bits = StreamBits(header);
    if (streamBits_ == 0)
        streamBits_ = bits;
    // A frame at another rate than the stream was described with cannot be given (the
    // decoder says so itself on standard error, frame after frame): it is damage here.
    if (bits != streamBits_ || formats::MpegAudioRate(header) != rate_)
        return false;
    // A frame cut short (a file that ends early) decodes with its missing bytes as zeros, as
    // libavcodec decodes it; libmpg123 would wait for them and drop the frame.
    const auto frame = formats::ParseMpegAudioHeader(header);
    if (const size_t whole = frame ? frame->bytes : 0; whole > size) {
        whole_.assign(data, data + size);
        whole_.resize(whole, 0);
        data = whole_.data();
        size = whole;
        diag::Verbosef("decoder", "an MP3 frame of %zu bytes cut short: the rest taken as zeros",
                       whole);
    }
    if (mpg123_feed(h, data, size) != MPG123_OK)
        return false;
    bool damaged = false;
    for (int i = 0; i < kMostFramesPerPacket; ++i) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int result = mpg123_decode_frame(h, &num, &audio, &bytes);
        if (result == MPG123_NEED_MORE)
            break;
        if (result == MPG123_NEW_FORMAT)
            continue;
        if (result != MPG123_OK) {
            // What the decoder held is lost: start its stream over at the next packet.
            mpg123_open_feed(h);
            damaged = true;
            break;
        }
        if (direct_) {
            const size_t frames = bytes / (sizeof(int16_t) * size_t(channels()));
            std::memcpy(Reserve(frames), audio, frames * sizeof(int16_t) * size_t(channels()));
            Commit(frames);
            continue;
        }
        const size_t samples = bytes / sizeof(float);
        const size_t frames = samples / size_t(channels());
        RoundFloats(reinterpret_cast<const float*>(audio), frames * size_t(channels()), out_,
                    Reserve(frames));
        Commit(frames);
    }
    return !damaged;
}

}  // namespace

bool Mpg123Available() {
    return Library().Load();
}

std::unique_ptr<Decoder> OpenMpg123Decoder(const DecoderSetup& setup) {
    auto decoder = std::make_unique<Mpg123Decoder>();
    if (!decoder->Open(setup))
        return nullptr;
    return decoder;
}

}  // namespace vorlane::sound::converter
