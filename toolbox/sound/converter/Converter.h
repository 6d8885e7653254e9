// One sound converter: input chunks from the caller's fill procedure, cut into packets,
// decoded (or copied, or unpacked, where no decoder is needed), trimmed to the stream's
// gapless length and turned into the uncompressed output format. Which of those paths a
// conversion takes is chosen once, when it begins.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sound/DecompressionParams.h"
#include "sound/Sound.h"
#include "sound/converter/InputFormat.h"
#include "sound/converter/OutputStage.h"
#include "sound/converter/PcmUnpack.h"
#include "sound/converter/decoders/Decoder.h"

namespace vorlane::sound::converter {

class Converter {
  public:
    // Checks both formats; the error the platform reports when they cannot be converted.
    static OSErr Open(const SoundComponentData& input, const SoundComponentData& output,
                      std::unique_ptr<Converter>* result);

    // The decompression parameters' bytes; none when present is false.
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

    // The stream's gapless trimming, for every path alike: the priming to drop first, then
    // the frames to pass on.
    struct Trim {
        uint64_t skipLeft = 0;
        uint64_t keepLeft = kAllFrames;
        // Of frames coming next, how many to drop (counted as dropped).
        size_t Drop(size_t frames);
        // Of frames coming after the priming, how many may pass on (not yet counted).
        size_t Keepable(size_t frames) const {
            return size_t(std::min<uint64_t>(keepLeft, frames));
        }
        void Kept(size_t frames) {
            if (keepLeft != kAllFrames)
                keepLeft -= frames;
        }
        bool Done() const { return keepLeft == 0; }
    };

    // How a conversion goes from input to output, chosen once when it begins.
    enum class Path : uint8_t {
        Copy,            // input bytes are the output bytes: no decoder at all
        UnpackToOutput,  // uncompressed input unpacks straight into the caller's buffer
        Unpack,          // other uncompressed input: unpacked into the output stage
        Decode,          // compressed input: a decoder, then the output stage
    };
    struct PathSteps {
        // One step of work when no output is ready: takes more input, or finishes the
        // conversion when there is nothing more.
        void (Converter::*step)(SoundConverterFillBufferDataUPP fill, void* refCon);
        bool fromChunk;  // output is taken from the chunk itself, not from the output stage
    };
    static const PathSteps kPaths[];

    void Stop();
    Path ChoosePath(int channels, int rate);
    OSErr OpenDecoder(int channels, int rate, const DecompressionParams* params);
    bool AtLinkStart() const;
    bool SendLinkHeaders();
    void BeginLink();
    bool Ready(SoundConverterFillBufferDataUPP fill, void* refCon);
    bool Step(SoundConverterFillBufferDataUPP fill, void* refCon);
    void StepFromChunk(SoundConverterFillBufferDataUPP fill, void* refCon);
    void StepUnpack(SoundConverterFillBufferDataUPP fill, void* refCon);
    void StepDecode(SoundConverterFillBufferDataUPP fill, void* refCon);
    void Fetch(SoundConverterFillBufferDataUPP fill, void* refCon);
    size_t NextPacketBytes() const;
    void SendPacket(size_t bytes);
    void TakeFrames(const AVFrame& frame);
    void UnpackFrames();
    void Finish();
    size_t TrimChunkFront();
    const PathSteps& Steps() const { return kPaths[size_t(path_)]; }
    size_t Take(uint8_t* dst, size_t maxFrames);
    void Diagnose(const char* what);
    void NoteDamage();

    const SoundComponentData input_;
    const OutputFormat output_;
    std::optional<DecompressionParams> params_;
    InputPlan plan_;
    Path path_ = Path::Copy;
    std::optional<PcmLayout> pcm_;  // the unpacking paths' layout
    std::vector<uint8_t> pcmSamples_;
    int inputChannels_ = 0;
    int inputRate_ = 0;

    std::unique_ptr<Decoder> decoder_;
    OutputStage stage_;

    Chunk chunk_;
    Trim trim_;
    bool begun_ = false;
    bool inputEnded_ = false;
    bool flushSent_ = false;
    bool finished_ = false;
    bool diagnosed_ = false;
    bool damaged_ = false;  // some input was skipped as damaged
    bool keptAny_ = false;  // some decoded sound reached the output
    // A chained stream: packets the decoder has taken, the next link, whether the decoder is
    // being drained before it, and the parameters of the link playing (after the first).
    uint64_t packetsSent_ = 0;
    size_t nextLink_ = 0;
    bool linkDraining_ = false;
    DecompressionParams linkParams_;
    int emptyFetches_ = 0;
    int failuresInRow_ = 0;
    uint32_t lastBufferSize_ = 0;
};

}  // namespace vorlane::sound::converter
