// One sound converter: input chunks from the caller's fill procedure, cut into packets,
// decoded by libavcodec (or copied where the bytes already are the output), trimmed to the
// stream's gapless length and turned into the uncompressed output format.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sound/DecompressionParams.h"
#include "sound/Sound.h"
#include "sound/converter/FFmpegHandles.h"
#include "sound/converter/InputFormat.h"
#include "sound/converter/OutputStage.h"
#include "sound/converter/PcmUnpack.h"

namespace vorlane::sound::converter {

class Converter {
  public:
    // Checks both formats; the error the platform reports when they cannot be converted.
    static OSErr Open(const SoundComponentData& input, const SoundComponentData& output,
                      std::unique_ptr<Converter>* result);

    // The decompression parameters' bytes; empty means none.
    OSErr SetDecompressionParams(std::span<const uint8_t> bytes, bool present);
    OSErr Begin();
    OSErr Fill(SoundConverterFillBufferDataUPP fill, void* refCon, uint8_t* out, uint32_t size,
               uint32_t* bytes, uint32_t* frames, uint32_t* flags);
    OSErr End(uint8_t* out, uint32_t* frames, uint32_t* bytes);

    // Use Open, which checks the formats first.
    Converter(const SoundComponentData& input, OutputFormat output);
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

  private:
    static constexpr uint64_t kAllFrames = std::numeric_limits<uint64_t>::max();

    // The current chunk of input from the fill procedure; its bytes stay the caller's until
    // the procedure is called again.
    struct Chunk {
        const uint8_t* data = nullptr;
        size_t size = 0;
        size_t pos = 0;
        size_t packetBytes = 0;  // variable-rate: bytes per packet, 0 = the whole rest
        size_t Left() const { return size - pos; }
    };

    void Stop();
    bool Ready(SoundConverterFillBufferDataUPP fill, void* refCon);
    bool Step(SoundConverterFillBufferDataUPP fill, void* refCon);
    void Fetch(SoundConverterFillBufferDataUPP fill, void* refCon);
    size_t NextPacketBytes() const;
    void SendPacket(size_t bytes);
    void TakeFrame();
    void UnpackFrames();
    void Finish();
    size_t CopyableFrames();
    bool TakesFromChunk() const { return copy_ || unpackToOutput_; }
    size_t Take(uint8_t* dst, size_t maxFrames);
    void Diagnose(const char* what);

    const SoundComponentData input_;
    const OutputFormat output_;
    std::optional<DecompressionParams> params_;
    InputPlan plan_;
    bool copy_ = false;             // input bytes are the output bytes: no decoder at all
    bool unpackToOutput_ = false;   // uncompressed input unpacks straight into the caller's buffer
    std::optional<PcmLayout> pcm_;  // other uncompressed input: unpacked, no decoder either
    std::vector<uint8_t> pcmSamples_;
    int inputChannels_ = 0;
    int inputRate_ = 0;

    CodecContextPtr decoder_;
    FramePtr frame_;
    PacketPtr packet_;
    BufferPoolPtr pool_;
    size_t poolBytes_ = 0;
    OutputStage stage_;

    Chunk chunk_;
    bool begun_ = false;
    bool inputEnded_ = false;
    bool flushSent_ = false;
    bool finished_ = false;
    bool diagnosed_ = false;
    int emptyFetches_ = 0;
    int failuresInRow_ = 0;
    uint64_t skipLeft_ = 0;
    uint64_t keepLeft_ = kAllFrames;
    uint32_t lastBufferSize_ = 0;
};

}  // namespace vorlane::sound::converter
