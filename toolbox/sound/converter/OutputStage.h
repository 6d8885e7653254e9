// The converter's output side: decoded frames in whatever layout the decoder gives, turned
// into the uncompressed output (8-bit offset binary, 16/24/32-bit signed in the machine's byte
// order, interleaved, 24-bit packed in 3 bytes) and held until the caller's buffer takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/converter/FFmpegHandles.h"

namespace vorlane::sound::converter {

// The interleaved integer format that output samples of bits are made from (8: U8, 16: S16,
// 24 and 32: S32; 24-bit output is packed from 32-bit samples). A decoder that gives this
// format is copied without a resampler.
AVSampleFormat IntegerFormatFor(int bits);

struct OutputFormat {
    int channels = 0;
    int bits = 0;  // 8, 16, 24 or 32
    int rate = 0;  // Hz
    uint32_t FrameBytes() const { return uint32_t(channels) * uint32_t(bits / 8); }
};

class OutputStage {
  public:
    explicit OutputStage(OutputFormat format);
    ~OutputStage();
    OutputStage(const OutputStage&) = delete;
    OutputStage& operator=(const OutputStage&) = delete;

    // Converts count frames of frame, starting at frame offset, into held output.
    bool Append(const AVFrame& frame, int offset, int count);
    // The resampler's delayed tail, at the end of the stream.
    void Flush();
    // Moves up to maxFrames held frames to dst; returns how many.
    size_t Take(uint8_t* dst, size_t maxFrames);
    bool Empty() const { return readPos_ >= end_; }
    // Forgets held output and the resampler (a new conversion).
    void Reset();

  private:
    bool Configure(const AVFrame& frame);
    uint8_t* Reserve(size_t frames);
    void Commit(size_t frames);
    void AppendPacked24(const int32_t* samples, size_t frames);

    OutputFormat format_;
    AVSampleFormat target_;  // what swresample writes: U8, S16 or S32
    SwrPtr swr_;
    bool direct_ = false;  // decoded layout already is the target: copy, no swresample
    bool resampling_ = false;
    int inFormat_ = -1;
    int inRate_ = 0;
    AVChannelLayout inLayout_{};
    std::vector<uint8_t> held_;  // storage; only grows, so the steady state allocates nothing
    size_t readPos_ = 0;
    size_t end_ = 0;
    std::vector<int32_t> wide_;  // 24-bit output: 32-bit samples before packing
};

}  // namespace vorlane::sound::converter
