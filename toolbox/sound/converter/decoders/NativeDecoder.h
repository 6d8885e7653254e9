// What the decoders on the reference libraries share: each packet decodes at once into frames
// held here, interleaved, in a sample format the output stage copies without a resampler, and
// handed out in one frame that owns nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/converter/OutputStage.h"
#include "sound/converter/decoders/Decoder.h"

namespace vorlane::sound::converter {

// Float samples (full scale ±1) rounded into format (U8, S16 or S32) as the resampler
// library rounds them: to nearest, clipped.
void RoundFloats(const float* in, size_t samples, AVSampleFormat format, uint8_t* out);

// One channel's 16-bit samples put into interleaved output of format (U8, S16 or S32), frame by
// frame from out: the ADPCM decoders decode a block of each channel in turn.
void PutChannel(const int16_t* decoded, size_t frames, size_t channel, size_t channels,
                AVSampleFormat format, uint8_t* out);

class NativeDecoder : public Decoder {
  public:
    Sent Send(const uint8_t* data, size_t size) final;
    Got Receive(const AVFrame** frame) final;

  protected:
    // Decodes one packet, adding what it gives with Reserve and Commit; false when it is
    // damaged.
    virtual bool Decode(const uint8_t* data, size_t size) = 0;
    // The end of the input: what the decoder still holds.
    virtual void Drain() {}

    // The held frames' layout; set before the first Reserve.
    void SetLayout(AVSampleFormat format, int channels, int rate);
    uint8_t* Reserve(size_t frames);
    void Commit(size_t frames) { held_ += frames; }
    int channels() const { return channels_; }
    AVSampleFormat format() const { return format_; }
    size_t frameBytes() const { return frameBytes_; }

  private:
    AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
    int channels_ = 0;
    int rate_ = 0;
    size_t frameBytes_ = 0;
    std::vector<uint8_t> samples_;  // only grows: the steady state allocates nothing
    size_t held_ = 0;               // frames in samples_ not handed out yet
    bool draining_ = false;
    AVFrame frame_{};
};

}  // namespace vorlane::sound::converter
