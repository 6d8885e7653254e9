// FLAC through libFLAC's stream decoder, fed the frames the movie toolbox splits: the stream's
// STREAMINFO block first, as a file would start, then one frame per packet. The samples come
// out as libavcodec's decoder gives them, 16-bit for up to 16 bits a sample and 32-bit above,
// shifted to the top of the word, so that the output is the same sample for sample.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "formats/Flac.h"
#include "loader/LazyLibrary.h"
#include "sound/converter/decoders/NativeBackends.h"
#include "sound/converter/decoders/NativeDecoder.h"

namespace vorlane::sound::converter {
namespace {

// The library object is made at first use and shared by all decoders in the process.
loader::LazyLibrary& Library() {
    // The ABI of the libFLAC 1.4 headers the toolbox is compiled against.
    static loader::LazyLibrary flac("libFLAC.so.12", nullptr,
                                    loader::LazyLibrary::WhenMissing::Quiet);
    return flac;
}

}  // namespace
}  // namespace vorlane::sound::converter

using vorlane::sound::converter::Library;

// These stand at global scope because libFLAC's header declares the same names there.
VL_FORWARD(Library(), FLAC__StreamDecoder*, FLAC__stream_decoder_new, (void), ())
VL_FORWARD(Library(), void, FLAC__stream_decoder_delete, (FLAC__StreamDecoder * decoder), (decoder))
VL_FORWARD(Library(), FLAC__StreamDecoderInitStatus, FLAC__stream_decoder_init_stream,
           (FLAC__StreamDecoder * decoder, FLAC__StreamDecoderReadCallback read,
            FLAC__StreamDecoderSeekCallback seek, FLAC__StreamDecoderTellCallback tell,
            FLAC__StreamDecoderLengthCallback length, FLAC__StreamDecoderEofCallback eof,
            FLAC__StreamDecoderWriteCallback write, FLAC__StreamDecoderMetadataCallback metadata,
            FLAC__StreamDecoderErrorCallback error, void* client),
           (decoder, read, seek, tell, length, eof, write, metadata, error, client))
VL_FORWARD(Library(), FLAC__bool, FLAC__stream_decoder_process_single,
           (FLAC__StreamDecoder * decoder), (decoder))
VL_FORWARD(Library(), FLAC__bool, FLAC__stream_decoder_process_until_end_of_metadata,
           (FLAC__StreamDecoder * decoder), (decoder))
VL_FORWARD(Library(), FLAC__bool, FLAC__stream_decoder_flush, (FLAC__StreamDecoder * decoder),
           (decoder))
VL_FORWARD(Library(), FLAC__StreamDecoderState, FLAC__stream_decoder_get_state,
           (const FLAC__StreamDecoder* decoder), (decoder))

namespace vorlane::sound::converter {
namespace {

constexpr size_t kStreamInfoBytes = formats::kFlacStreamInfoBytes;

struct DecoderDelete {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

// libFLAC pulls its input, while packets are pushed in here. Decode puts one packet into input_,
// libFLAC calls Read for its bytes and Write with the samples, and any trouble on the way is noted
// in damaged_. The callbacks run inside the process calls, on the caller's thread. The object's
// address is given to libFLAC in Open, so it must not move afterwards.
class FlacDecoder final : public NativeDecoder {
  public:
    bool Open(const DecoderSetup& setup);

  private:
    bool Decode(const uint8_t* data, size_t size) override;
    bool Ready() const;

    // libFLAC takes plain function pointers, so the callbacks are static and get their object back
    // through client.
    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              size_t* bytes, void* client);
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client);
    static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client);

    std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> decoder_;
    std::vector<uint8_t> input_;  // bytes the decoder has not read yet
    size_t inputPos_ = 0;
    // Left shift that brings a sample to the top of its 16-bit or 32-bit output word.
    int shift_ = 0;
    bool damaged_ = false;
};

bool FlacDecoder::Open(const DecoderSetup& setup) {
    const DecompressionParams* params = setup.params;
    if (!params || params->extradata.size() < kStreamInfoBytes)
        return false;
    const uint8_t* info = params->extradata.data();
    const formats::FlacStreamInfo streamInfo = *formats::ParseFlacStreamInfo(params->extradata);
    const int bits = streamInfo.bits;
    const int channels = streamInfo.channels;
    if (channels != setup.channels)
        return false;
    // STREAMINFO's rate is the stream's own: a container's field may not hold it (an MP4
    // sample entry's 16.16 rate stops at 65535 Hz, and writers put half of 96 kHz there).
    const int rate = int(streamInfo.rate);
    if (rate != 0 && rate != setup.rate)
        diag::Verbosef("decoder", "FLAC at %d Hz, as its STREAMINFO says, not %d Hz", rate,
                       setup.rate);
    const bool narrow = bits <= 16;
    shift_ = (narrow ? 16 : 32) - bits;
    SetLayout(narrow ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32, channels,
              rate != 0 ? rate : setup.rate);

    decoder_.reset(FLAC__stream_decoder_new());
    if (!decoder_ || FLAC__stream_decoder_init_stream(decoder_.get(), Read, nullptr, nullptr,
                                                      nullptr, nullptr, Write, nullptr, Error,
                                                      this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    // The stream's start as a file has it: the marker, then STREAMINFO as the last block.
    const uint8_t head[] = {'f', 'L', 'a', 'C', 0x80, 0, 0, uint8_t(kStreamInfoBytes)};
    input_.assign(head, head + sizeof head);
    input_.insert(input_.end(), info, info + kStreamInfoBytes);
    return FLAC__stream_decoder_process_until_end_of_metadata(decoder_.get()) && Ready();
}

// True in the two states from which a frame can be read next. End of stream and the error states
// give false.
bool FlacDecoder::Ready() const {
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder_.get());
    return state == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC ||
           state == FLAC__STREAM_DECODER_READ_FRAME;
}

bool FlacDecoder::Decode(const uint8_t* data, size_t size) {
    input_.assign(data, data + size);
    inputPos_ = 0;
    damaged_ = false;
    const bool decoded = FLAC__stream_decoder_process_single(decoder_.get());
    // Three signs are needed: the return value shows a fatal error, the state shows input that ran
    // out, and damaged_ shows what the callbacks met, since process_single can return true after
    // those.
    if (!decoded || !Ready() || damaged_) {
        // A frame that ended early or did not check: start over at the next packet.
        FLAC__stream_decoder_flush(decoder_.get());
        // Covers failures seen only in the return value or the state, so that the result below is
        // false for them too.
        damaged_ = true;
    }
    input_.clear();
    inputPos_ = 0;
    return !damaged_;
}

FLAC__StreamDecoderReadStatus FlacDecoder::Read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                size_t* bytes, void* client) {
    auto* self = static_cast<FlacDecoder*>(client);
    const size_t left = self->input_.size() - self->inputPos_;
    if (left == 0) {
        // The packet is used up inside a frame: what follows is the next packet's.
        *bytes = 0;
        self->damaged_ = true;
        // This puts libFLAC in its end-of-stream state, which Ready rejects. The flush in Decode
        // brings it back to looking for a frame.
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // *bytes arrives as the room in buffer and leaves as the number of bytes put there.
    const size_t n = std::min(*bytes, left);
    std::memcpy(buffer, self->input_.data() + self->inputPos_, n);
    self->inputPos_ += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacDecoder::Write(const FLAC__StreamDecoder*,
                                                  const FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[], void* client) {
    auto* self = static_cast<FlacDecoder*>(client);
    const size_t frames = frame->header.blocksize;
    const int channels = self->channels();
    // The layout was fixed in Open, and a frame with fewer channels would have the loops below
    // read buffers that it does not have. The flag reports this without aborting, which would put
    // libFLAC in its aborted state.
    if (int(frame->header.channels) != channels) {
        self->damaged_ = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    uint8_t* out = self->Reserve(frames);
    const int shift = self->shift_;
    if (self->format() == AV_SAMPLE_FMT_S16) {
        // libFLAC gives one buffer per channel, and the loops interleave them. The shift is done
        // unsigned so that negative samples are well defined: a 12-bit -1 shifted by 4 is 0xFFF0
        // in the low 16 bits, which is -16.
        auto* s16 = reinterpret_cast<int16_t*>(out);
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                *s16++ = int16_t(uint32_t(buffer[c][i]) << shift);
    } else {
        auto* s32 = reinterpret_cast<int32_t*>(out);
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                *s32++ = int32_t(uint32_t(buffer[c][i]) << shift);
    }
    self->Commit(frames);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDecoder::Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
    // libFLAC carries on after this callback, so the flag is what tells Decode about the error.
    static_cast<FlacDecoder*>(client)->damaged_ = true;
}

}  // namespace

bool FlacAvailable() {
    // This also loads the library, so it has to succeed before OpenFlacDecoder is called.
    // NativeBackend keeps that order.
    return Library().Load();
}

std::unique_ptr<Decoder> OpenFlacDecoder(const DecoderSetup& setup) {
    auto decoder = std::make_unique<FlacDecoder>();
    if (!decoder->Open(setup))
        return nullptr;
    return decoder;
}

}  // namespace vorlane::sound::converter
