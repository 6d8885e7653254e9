/*
 * Turns sound pulled from a caller's fill procedure into uncompressed samples. Open checks the two
 * formats, and Begin plans the input and picks a path: copy, unpack into the caller's buffer,
 * unpack through the output stage, or decode. Fill then alternates Ready, which runs steps until a
 * frame waits in the stage or the current chunk, with Take, which moves frames out. All paths
 * share chunk_, the caller's last buffer, and trim_, the frames still to drop or keep. Begin must
 * come before Fill; End hands out what remains and clears the run.
 */
#include "sound/converter/Converter.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "diagnostics/Diagnostics.h"
#include "libav/CodecFacts.h"
#include "libav/Libav.h"
#include "sound/converter/decoders/XiphHeaders.h"

namespace vorlane::sound::converter {
namespace {

constexpr int kMaxChannels = 64;
constexpr size_t kPcmPacketFrames = 4096;  // uncompressed input goes to the decoder in these
constexpr size_t kMaxGroupedBlocks = 1024;
constexpr int kMaxEmptyFetches = 1000;  // a procedure that says "more" but never gives any
// Failed sends and receives with no success between them; Step gives up once the count passes
// this.
constexpr int kMaxFailuresInRow = 1000;

// Rounds 16.16 fixed point to the nearest whole rate: 0x56EE8BA3 (about 22254.55) gives 22255. The
// sum is made in 64 bits because adding the half to a rate near the top of the range would wrap in
// 32.
int RateHz(UnsignedFixed rate) {
    return int((uint64_t(rate) + 0x8000) >> 16);
}

// The uncompressed input codecs whose bytes are the output's bytes for this output size.
bool IsOutputLayout(AVCodecID codec, int bits) {
    // Output samples are in the machine's own byte order, so the same codec can be a plain copy on
    // one machine and need swapping on another. Signed 8-bit input is not listed, as 8-bit output
    // is unsigned.
    constexpr bool little = std::endian::native == std::endian::little;
    switch (codec) {
        case AV_CODEC_ID_PCM_U8:
            return bits == 8;
        case AV_CODEC_ID_PCM_S16LE:
            return bits == 16 && little;
        case AV_CODEC_ID_PCM_S16BE:
            return bits == 16 && !little;
        case AV_CODEC_ID_PCM_S24LE:
            return bits == 24 && little;
        case AV_CODEC_ID_PCM_S24BE:
            return bits == 24 && !little;
        case AV_CODEC_ID_PCM_S32LE:
            return bits == 32 && little;
        case AV_CODEC_ID_PCM_S32BE:
            return bits == 32 && !little;
        default:
            return false;
    }
}

// A line of the converter, about the file being played (when there is one), which it names.
__attribute__((format(printf, 1, 2))) void FileLinef(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::string file = vorlane::diag::CurrentFile();
    if (file.empty())
        vorlane::diag::Line(text);
    else
        vorlane::diag::FileNote(file, text);
}

}  // namespace

Converter::Converter(const SoundComponentData& input, OutputFormat output)
    : input_(input), output_(output), stage_(output) {}

namespace {

// Why two formats cannot be converted, or nothing when they can.
const char* Unconvertible(const SoundComponentData& input, const SoundComponentData& output,
                          OSErr* err) {
    *err = badFormat;
    if (output.format != kSoundNotCompressed)
        return "the output must be uncompressed";
    if (output.numChannels != input.numChannels || output.sampleSize != input.sampleSize ||
        output.sampleRate != input.sampleRate)
        return "the output must keep the input's channels, sample size and rate";
    const int bits = output.sampleSize;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "only 8, 16, 24 and 32-bit output exists";
    if (output.numChannels < 1 || output.numChannels > kMaxChannels)
        return "unsupported channel count";
    if (RateHz(output.sampleRate) < 1)
        return "no sample rate";
    *err = siInvalidCompression;
    // Looked up last, so a bad shape is reported as badFormat even when the compression is unknown
    // too; siInvalidCompression means that the shape was fine.
    if (!CodecForFormat(input.format, input.sampleSize))
        return "no decoder for this format";
    *err = noErr;
    return nullptr;
}

}  // namespace

// No decoder is opened here: a converter that opens well can still fail in Begin, once its
// decompression parameters are known. On an error *result is left untouched.
OSErr Converter::Open(const SoundComponentData& input, const SoundComponentData& output,
                      std::unique_ptr<Converter>* result) {
    OSErr err = noErr;
    if (const char* why = Unconvertible(input, output, &err)) {
        FileLinef("sound converter (%s, %d channels, %d-bit): %s",
                  vorlane::diag::FourCharText(input.format).c_str(), input.numChannels,
                  input.sampleSize, why);
        return err;
    }
    OutputFormat format{output.numChannels, output.sampleSize, RateHz(output.sampleRate)};
    *result = std::make_unique<Converter>(input, format);
    return noErr;
}

OSErr Converter::SetDecompressionParams(std::span<const uint8_t> bytes, bool present) {
    if (!present) {
        params_.reset();
        return noErr;
    }
    std::optional<DecompressionParams> params = DecodeDecompressionParams(bytes);
    if (!params || params->channels > kMaxChannels || params->sampleRate > kMostSampleRate)
        return paramErr;
    // A trial plan, thrown away: it shows whether these parameters make the input decodable, and
    // Begin plans again from the stored ones. Refused parameters leave the earlier ones in place.
    if (!PlanInput(input_.format, input_.sampleSize, input_.numChannels, &*params))
        return badFormat;
    params_ = std::move(params);
    return noErr;
}

// Puts the run's state back to its start, for Begin and End alike. With begun_ false, Fill refuses
// to work until the next Begin. The decompression parameters stay, so a converter can be begun
// again without setting them anew.
void Converter::Stop() {
    decoder_.reset();
    stage_.Reset();
    chunk_ = {};
    begun_ = inputEnded_ = flushSent_ = finished_ = diagnosed_ = damaged_ = keptAny_ = false;
    packetsSent_ = 0;
    nextLink_ = 0;
    linkDraining_ = false;
    emptyFetches_ = failuresInRow_ = 0;
}

// One line per run: the first problem is named and later ones are dropped, until Stop clears the
// flag.
void Converter::Diagnose(const char* what) {
    if (diagnosed_)
        return;
    diagnosed_ = true;
    FileLinef("sound converter (%s): %s", vorlane::diag::FourCharText(input_.format).c_str(), what);
}

// The flag outlives this call: TakeFrames reads it when the first frame is kept, and Finish when
// none ever was.
void Converter::NoteDamage() {
    damaged_ = true;
    // Said once some sound has played: a file of which nothing plays fails instead, at its end.
    if (keptAny_)
        Diagnose("damaged input was skipped");
    else
        vorlane::diag::Verbosef("converter", "%s: damaged input was skipped",
                                vorlane::diag::FourCharText(input_.format).c_str());
}

// Rows stand in the order of Path; the size check in ChoosePath catches a missing row but not two
// swapped ones. The flag tells Ready and Take that frames go from the chunk to the caller without
// passing the output stage.
const Converter::PathSteps Converter::kPaths[] = {
    {&Converter::StepFromChunk, true},  // Copy
    {&Converter::StepFromChunk, true},  // UnpackToOutput
    {&Converter::StepUnpack, false},    // Unpack
    {&Converter::StepDecode, false},    // Decode
};

// Uses up the skip over as many calls as it takes: with 1000 to skip and chunks of 600 frames, the
// first call drops 600 and the second 400, leaving 200 of that chunk to play.
size_t Converter::Trim::Drop(size_t frames) {
    const size_t dropped = size_t(std::min<uint64_t>(skipLeft, frames));
    skipLeft -= dropped;
    return dropped;
}

Converter::Path Converter::ChoosePath(int channels, int rate) {
    static_assert(std::size(kPaths) == size_t(Path::Decode) + 1, "one row per path, in order");
    // A difference of 1 Hz counts as equal, since one rate may be rounded and the other cut to a
    // whole number: 22255 and 22254 need no resampling.
    const bool sameShape = channels == output_.channels && std::abs(rate - output_.rate) <= 1;
    if (IsOutputLayout(plan_.codec, output_.bits) && sameShape)
        return Path::Copy;
    // Also stays set for the two unpacking paths, which read it for each chunk; an empty layout
    // means that the codec needs a real decoder.
    pcm_ = PcmLayoutFor(plan_.codec);
    if (!pcm_)
        return Path::Decode;
    // Unpacked samples that already are the output's (the other byte order, 8-bit samples of
    // the other sign) go straight to the caller's buffer, as copied ones do.
    if (sameShape && output_.bits != 24 && libav::BytesPerSample(pcm_->out) * 8 == output_.bits &&
        pcm_->out != AV_SAMPLE_FMT_FLT && pcm_->out != AV_SAMPLE_FMT_DBL)
        return Path::UnpackToOutput;
    return Path::Unpack;
}

// Used for the first stream by Begin and for later links by BeginLink. On failure decoder_ is
// null, so the caller must not go on to a decoding step.
OSErr Converter::OpenDecoder(int channels, int rate, const DecompressionParams* params) {
    DecoderSetup setup;
    setup.codec = plan_.codec;
    setup.channels = channels;
    setup.rate = rate;
    setup.blockBytes = plan_.blockBytes;
    setup.outputBits = output_.bits;
    setup.params = params;
    OSErr err = noErr;
    decoder_ = converter::OpenDecoder(setup, &err);
    if (err == badFormat)
        Diagnose("the decoder does not accept this stream's parameters");
    return decoder_ ? OSErr(noErr) : err;
}

OSErr Converter::Begin() {
    Stop();
    // Zero until the first Fill, so an End straight after Begin has room for no frames and writes
    // none.
    lastBufferSize_ = 0;
    const DecompressionParams* params = params_ ? &*params_ : nullptr;
    std::optional<InputPlan> plan =
        PlanInput(input_.format, input_.sampleSize, input_.numChannels, params);
    if (!plan) {
        Diagnose("cannot be decoded without its decompression parameters");
        return badFormat;
    }
    plan_ = *plan;
    // The decoder drops the priming that its own parameters declare (Opus's pre-skip);
    // skipFrames counts what it does not know of, dropped here from its output.
    trim_.skipLeft = params ? params->skipFrames : 0;
    // A keepFrames of 0 sets no limit, so the sound then runs to the end of the input.
    trim_.keepLeft = params && params->keepFrames ? params->keepFrames : kAllFrames;

    // Channels and rate from the parameters win over those of the input format. output_ keeps what
    // the caller asked for, and where the two differ ChoosePath picks a path through the output
    // stage, which has to bridge them.
    inputChannels_ = params && params->channels > 0 ? params->channels : input_.numChannels;
    inputRate_ =
        params && params->sampleRate > 0 ? int(params->sampleRate) : RateHz(input_.sampleRate);
    // ChoosePath returns before it sets pcm_ when the input is copied, so a layout from an earlier
    // run has to go first.
    pcm_.reset();
    path_ = ChoosePath(inputChannels_, inputRate_);
    static constexpr const char* kPathNames[] = {"copied", "unpacked into the output", "unpacked",
                                                 "decoded"};
    vorlane::diag::Verbosef("converter", "'%s', %d channels at %d Hz, to %d-bit: %s",
                            vorlane::diag::FourCharText(input_.format).c_str(), inputChannels_,
                            inputRate_, output_.bits, kPathNames[size_t(path_)]);
    if (path_ == Path::Unpack) {
        // Room for the largest batch UnpackFrames makes: stereo unpacked to 4-byte samples takes
        // 4096 * 2 * 4 = 32768 bytes. UnpackFrames relies on this size and does not check it.
        const size_t samples = kPcmPacketFrames * size_t(inputChannels_);
        pcmSamples_.resize(samples * size_t(libav::BytesPerSample(pcm_->out)));
    }
    if (path_ == Path::Decode) {
        // Only decoding needs a decoder library: copied and unpacked sound loads none.
        if (OSErr err = OpenDecoder(inputChannels_, inputRate_, params); err != noErr)
            return err;
    }
    // Set last: after any failure above, Fill answers paramErr.
    begun_ = true;
    return noErr;
}

// Replaces the current chunk, so bytes still in it are lost; the steps call this when no whole
// frame or packet is left there. Once the input has ended, the procedure is not called again in
// this run.
void Converter::Fetch(SoundConverterFillBufferDataUPP fill, void* refCon) {
    chunk_ = {};
    // End passes no procedure: that ends the input, and what is already held can still come out.
    if (!fill || inputEnded_) {
        inputEnded_ = true;
        return;
    }
    SoundComponentDataPtr data = nullptr;
    if (!fill(&data, refCon) || !data) {
        inputEnded_ = true;
        return;
    }
    const uint64_t frames = data->sampleCount > 0 ? uint64_t(data->sampleCount) : 0;
    uint64_t bytes = 0;
    bool haveBytes = false;
    size_t common = 0;
    // The flag says that the record is the longer, extended one; without it the fields read below
    // may not exist.
    if (data->flags & kExtendedSoundData) {
        const auto* ext = reinterpret_cast<const ExtendedSoundComponentData*>(data);
        if (ext->extendedFlags & kExtendedSoundBufferSizeValid) {
            // A stated size of zero or less still counts as given: the chunk is taken as empty,
            // and no size is worked out from the frame count.
            bytes = ext->bufferSize > 0 ? uint64_t(ext->bufferSize) : 0;
            haveBytes = true;
        }
        if ((ext->extendedFlags & kExtendedSoundCommonFrameSizeValid) && ext->commonFrameSize > 0)
            common = size_t(ext->commonFrameSize);
    }
    if (!haveBytes) {
        // A plain record counts frames only: enough for formats of a fixed size.
        if (plan_.packeting == Packeting::Frames)
            bytes = frames * plan_.frameBytes;
        else if (plan_.packeting == Packeting::Blocks && plan_.framesPerBlock > 0)
            bytes = frames / plan_.framesPerBlock * plan_.blockBytes;
        else
            Diagnose("input of variable size came without its byte count");
    }
    // An empty answer is not the end of the input: Ready comes back and asks again. The 1001st in
    // a row ends it, or a Fill could loop for ever.
    if (bytes == 0 || !data->buffer) {
        if (++emptyFetches_ > kMaxEmptyFetches) {
            Diagnose("the fill procedure keeps giving no data");
            inputEnded_ = true;
        }
        return;
    }
    emptyFetches_ = 0;
    // The caller's buffer is read in place, not copied. It has to stay intact until the procedure
    // is called again, even from one Fill to the next.
    chunk_.data = data->buffer;
    chunk_.size = size_t(bytes);
    if (plan_.packeting == Packeting::Variable) {
        if (common) {
            chunk_.packetBytes = common;
        } else if (params_ && params_->frameSize > 0 && frames > 0) {
            // Equal packets of a known duration: as many as the chunk's frames make.
            const uint64_t packets = frames / uint64_t(params_->frameSize);
            // For example, 4608 frames at 1152 a packet make 4 packets, so 1672 bytes split into
            // 418 each. When the bytes do not divide evenly, packetBytes stays 0 and the whole
            // chunk is sent as one packet.
            if (packets > 0 && bytes % packets == 0)
                chunk_.packetBytes = size_t(bytes / packets);
        }
    }
}

// Zero means that what is left is less than a whole frame or block. Grouping whole units keeps the
// number of decoder calls low, and the caps bound each packet: 20003 bytes of 4-byte frames hold
// 5000 frames, of which 4096 go now.
size_t Converter::NextPacketBytes() const {
    const size_t left = chunk_.Left();
    switch (plan_.packeting) {
        case Packeting::Frames:
            return std::min(left / plan_.frameBytes, kPcmPacketFrames) * plan_.frameBytes;
        case Packeting::Blocks:
            if (left < plan_.blockBytes)
                return 0;
            if (!plan_.groupBlocks)
                return plan_.blockBytes;
            return std::min(left / plan_.blockBytes, kMaxGroupedBlocks) * plan_.blockBytes;
        // With packets of 100 bytes and 250 left, 100 go first; the 150 that remain are less than
        // two packets and go together.
        case Packeting::Variable:
            // A remainder that is not a whole packet stays with the last one.
            if (chunk_.packetBytes == 0 || left < 2 * chunk_.packetBytes)
                return left;
            return chunk_.packetBytes;
    }
    return left;
}

void Converter::SendPacket(size_t bytes) {
    const Decoder::Sent sent = decoder_->Send(chunk_.data + chunk_.pos, bytes);
    if (sent == Decoder::Sent::Full)
        return;  // output first; the packet is sent again
    // Moves past a damaged packet too, or it would be sent again and again. It is also counted,
    // because links are found by packet number.
    chunk_.pos += bytes;
    ++packetsSent_;
    if (sent == Decoder::Sent::Damaged) {
        ++failuresInRow_;
        NoteDamage();
    } else {
        failuresInRow_ = 0;
    }
}

void Converter::TakeFrames(const AVFrame& frame) {
    const size_t count = size_t(std::max(frame.nb_samples, 0));
    // The front is dropped before the end is limited, so the length counts from the first frame
    // that plays. Of 1152 decoded frames with 528 to skip, 624 are offered to Keepable and the
    // stage starts reading at frame 528.
    const size_t dropped = trim_.Drop(count);
    const size_t kept = trim_.Keepable(count - dropped);
    trim_.Kept(kept);
    // Damage met before this first kept frame went to the verbose log alone; now that something
    // plays, it is reported.
    if (kept > 0 && !keptAny_) {
        keptAny_ = true;
        if (damaged_)
            Diagnose("damaged input was skipped");
    }
    if (kept > 0 && !stage_.Append(frame, int(dropped), int(kept))) {
        Diagnose("the decoded sound cannot be converted to the output");
        // Set directly instead of through Finish, so a stage that has just failed is not flushed.
        finished_ = true;
    }
}

void Converter::UnpackFrames() {
    const uint32_t frameBytes = plan_.frameBytes;
    // Trimming moves the chunk's position as well. When the skip swallows the whole chunk nothing
    // is left to unpack, and a later step fetches more.
    const size_t frames = std::min(TrimChunkFront(), kPcmPacketFrames);
    if (frames == 0)
        return;
    trim_.Kept(frames);
    UnpackPcm(*pcm_, chunk_.data + chunk_.pos, frames * size_t(inputChannels_), pcmSamples_.data());
    chunk_.pos += frames * frameBytes;

    // The unpacked samples described as a frame for the output stage; the frame owns nothing,
    // and its channels have no meaning, as in the uncompressed formats themselves.
    AVFrame f{};
    f.format = pcm_->out;
    f.sample_rate = inputRate_;
    f.nb_samples = int(frames);
    f.ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    f.ch_layout.nb_channels = inputChannels_;
    f.data[0] = pcmSamples_.data();
    // The samples are interleaved in the single plane data[0]; libav finds planes through
    // extended_data, which must point at the frame's own array.
    f.extended_data = f.data;
    if (!stage_.Append(f, 0, int(frames))) {
        Diagnose("the sound cannot be converted to the output");
        finished_ = true;
    }
}

// Ends the run's input side, once; later calls do nothing. The caller can still take what the
// stage holds.
void Converter::Finish() {
    if (finished_)
        return;
    if (damaged_ && !keptAny_) {
        // Every packet was damaged (a file cut short, its sample table left whole): the file
        // plays nothing, and says so.
        const std::string file = vorlane::diag::CurrentFile();
        if (file.empty())
            Diagnose("damaged input was skipped");
        else
            vorlane::diag::FileFailed(file, vorlane::diag::Reason::kCannotDecode);
    }
    // The flush can put last frames into the stage. Ready looks there before it asks for another
    // step, so they come out although finished_ is set.
    stage_.Flush();
    finished_ = true;
    chunk_ = {};
}

// Skips what is due at the front and returns how many frames may play, without using those up.
// Ready and Take can therefore both call it on the same chunk: the second call finds the skip
// already made.
size_t Converter::TrimChunkFront() {
    const size_t frames = chunk_.Left() / plan_.frameBytes;
    const size_t dropped = trim_.Drop(frames);
    chunk_.pos += dropped * plan_.frameBytes;
    return trim_.Keepable(frames - dropped);
}

// Does one piece of work. True means look again for frames, even after Finish, whose flush may
// have made some; false means that no more will come.
bool Converter::Step(SoundConverterFillBufferDataUPP fill, void* refCon) {
    if (finished_)
        return false;
    if (failuresInRow_ > kMaxFailuresInRow) {
        if (keptAny_)
            Diagnose("the input cannot be decoded");  // else the file fails as a whole
        Finish();
        return true;
    }
    (this->*Steps().step)(fill, refCon);
    return true;
}

// Reached when Ready finds no playable frame in the chunk. Bytes short of a frame are dropped by
// the fetch: 10 bytes of 4-byte frames give two frames and lose 2 bytes.
void Converter::StepFromChunk(SoundConverterFillBufferDataUPP fill, void* refCon) {
    if (trim_.Done() || inputEnded_)
        Finish();
    else
        Fetch(fill, refCon);  // the current chunk holds no whole frame any more
}

// The length is checked first, so input past it is neither unpacked nor fetched.
void Converter::StepUnpack(SoundConverterFillBufferDataUPP fill, void* refCon) {
    if (trim_.Done())
        Finish();
    else if (chunk_.Left() >= plan_.frameBytes)
        UnpackFrames();
    else if (!inputEnded_)
        Fetch(fill, refCon);
    else
        Finish();
}

// links holds the links after the first, so index 0 is the stream's second link. packetsSent_ runs
// on through the whole stream and is not reset at a link, which is how firstPacket is counted too.
bool Converter::AtLinkStart() const {
    return params_ && nextLink_ < params_->links.size() &&
           packetsSent_ >= params_->links[nextLink_].firstPacket;
}

bool Converter::SendLinkHeaders() {
    const DecompressionParams::Link& link = params_->links[nextLink_++];
    vorlane::diag::Verbosef("converter",
                            "link %zu of the chained stream begins at packet %llu: its headers "
                            "go to the decoder",
                            nextLink_ + 1, static_cast<unsigned long long>(link.firstPacket));
    // Skip and length belong to one link, so the new link's values replace whatever the last one
    // left over.
    trim_.skipLeft = link.skipFrames;
    trim_.keepLeft = link.keepFrames ? link.keepFrames : kAllFrames;
    std::optional<XiphHeaders> headers = SplitXiphHeaders(link.extradata);
    if (!headers)
        return false;
    // Sent directly and not through SendPacket: headers must not raise packetsSent_, or later
    // links would seem to begin too early. The chunk is untouched, so the link's first packet
    // follows in the next step.
    for (std::span<const uint8_t> header : *headers)
        if (decoder_->Send(header.data(), header.size()) != Decoder::Sent::Taken)
            return false;
    return true;
}

void Converter::BeginLink() {
    linkDraining_ = false;
    const DecompressionParams::Link& link = params_->links[nextLink_++];
    vorlane::diag::Verbosef("converter", "link %zu of the chained stream begins at packet %llu",
                            nextLink_ + 1, static_cast<unsigned long long>(link.firstPacket));
    // The new decoder gets the shared parameters with this link's own header and trim counts, and
    // with the list of links emptied, so that it sees a single plain stream.
    linkParams_ = *params_;
    linkParams_.links.clear();
    linkParams_.extradata = link.extradata;
    linkParams_.skipFrames = link.skipFrames;
    linkParams_.keepFrames = link.keepFrames;
    trim_.skipLeft = link.skipFrames;
    trim_.keepLeft = link.keepFrames ? link.keepFrames : kAllFrames;
    decoder_.reset();
    // A failure leaves decoder_ null. Finish then keeps Step from reaching StepDecode, which uses
    // the decoder without a check.
    if (OpenDecoder(inputChannels_, inputRate_, &linkParams_) != noErr) {
        Diagnose("a link of the chained stream cannot be decoded");
        Finish();
    }
}

// Asks for output before giving input, which makes room for a packet that SendPacket could not
// place. Each call does one thing and returns, so Ready can hand frames out before more input is
// read.
void Converter::StepDecode(SoundConverterFillBufferDataUPP fill, void* refCon) {
    const AVFrame* frame = nullptr;
    const Decoder::Got got = decoder_->Receive(&frame);
    if (got == Decoder::Got::Frames) {
        failuresInRow_ = 0;
        TakeFrames(*frame);
        return;
    }
    if (linkDraining_ && got != Decoder::Got::Damaged) {
        // What the link's decoder held is out: the next link begins with its own header.
        BeginLink();
        return;
    }
    if (got == Decoder::Got::End) {
        Finish();
        return;
    }
    if (got == Decoder::Got::Damaged) {
        ++failuresInRow_;
        NoteDamage();
    }
    // A finished length ends the stream only in its last link. Before that, packets are still sent
    // although nothing of them plays, since the next link is found by counting them and brings its
    // own length.
    const bool linksLeft = params_ && nextLink_ < params_->links.size();
    if (trim_.Done() && !linksLeft) {
        Finish();  // the stream's length is reached: what follows is padding
    } else if (chunk_.Left() > 0) {
        const size_t bytes = NextPacketBytes();
        if (bytes == 0) {
            // Marks the chunk as used up, so the next step fetches another instead of meeting the
            // same remainder again.
            chunk_.pos = chunk_.size;  // a partial frame or block: nothing to decode
        } else if (AtLinkStart() && plan_.codec == AV_CODEC_ID_VORBIS) {
            // Vorbis links go on in one decoder, as libavcodec decodes a chained stream: it
            // reads the link's headers again from the packets, and what it makes of the link's
            // first packet plays.
            if (!SendLinkHeaders()) {
                Diagnose("a link of the chained stream cannot be decoded");
                Finish();
            }
        } else if (AtLinkStart()) {
            // The chunk keeps its position: the packet waiting there is the new link's first and
            // must go to the decoder BeginLink opens. Until then, steps collect the old link's
            // last frames.
            decoder_->Send(nullptr, 0);  // drain the link before
            linkDraining_ = true;
        } else {
            SendPacket(bytes);
        }
    } else if (!inputEnded_) {
        Fetch(fill, refCon);
    } else if (!flushSent_) {
        decoder_->Send(nullptr, 0);  // drain what the decoder holds
        flushSent_ = true;
    } else {
        Finish();
    }
}

// Runs steps until at least one frame can be taken, or returns false when the run is over. It may
// call the fill procedure many times, or not at all when frames are waiting.
bool Converter::Ready(SoundConverterFillBufferDataUPP fill, void* refCon) {
    for (;;) {
        if (!stage_.Empty())
            return true;
        if (Steps().fromChunk && TrimChunkFront() > 0)
            return true;
        if (!Step(fill, refCon))
            return false;
    }
}

// Expects Ready to have returned true just before, so that it moves at least one frame and Fill's
// loop gets on.
size_t Converter::Take(uint8_t* dst, size_t maxFrames) {
    if (!stage_.Empty())
        return stage_.Take(dst, maxFrames);
    if (!Steps().fromChunk)
        return 0;
    const size_t frames = std::min(TrimChunkFront(), maxFrames);
    if (path_ == Path::Copy)
        std::memcpy(dst, chunk_.data + chunk_.pos, frames * plan_.frameBytes);
    else
        UnpackPcm(*pcm_, chunk_.data + chunk_.pos, frames * size_t(inputChannels_), dst);
    // Only what was taken is used up: with 5000 frames in the chunk and room for 1024, the other
    // 3976 wait for the next call.
    chunk_.pos += frames * plan_.frameBytes;
    trim_.Kept(frames);
    return frames;
}

OSErr Converter::Fill(SoundConverterFillBufferDataUPP fill, void* refCon, uint8_t* out,
                      uint32_t size, uint32_t* bytes, uint32_t* frames, uint32_t* flags) {
    *bytes = *frames = *flags = 0;
    if (!begun_)
        return paramErr;
    const uint32_t frameBytes = output_.FrameBytes();
    // Whole frames only: 4099 bytes at 4 a frame hold 1024 frames, and the last 3 bytes are not
    // written. A buffer too small for one frame is refused.
    const size_t capacity = size / frameBytes;
    if (!out || capacity == 0)
        return paramErr;
    lastBufferSize_ = size;

    size_t written = 0;
    while (written < capacity && Ready(fill, refCon))
        written += Take(out + written * frameBytes, capacity - written);

    *frames = uint32_t(written);
    *bytes = uint32_t(written * frameBytes);
    // A short count means that Ready found the run over. After a full buffer Ready is asked once
    // more, which may call the fill procedure again; what it finds stays in the stage or chunk.
    if (written < capacity)
        *flags = kSoundConverterDidntFillBuffer;
    else if (Ready(fill, refCon))
        *flags = kSoundConverterHasLeftOverData;  // converted ahead, kept for the next call
    return noErr;
}

// Hands out what is still held without asking for more input. Frames that do not fit are dropped
// by Stop, and without a Begin it succeeds with zero counts.
OSErr Converter::End(uint8_t* out, uint32_t* frames, uint32_t* bytes) {
    *frames = *bytes = 0;
    if (!begun_)
        return noErr;
    const uint32_t frameBytes = output_.FrameBytes();
    // The call carries no buffer size: never write more than the last buffer filled held.
    const size_t capacity = lastBufferSize_ / frameBytes;
    OSErr err = noErr;
    // A missing buffer is an error only if there was room to fill, and the run is stopped in
    // either case.
    if (capacity > 0 && !out) {
        err = paramErr;
    } else {
        size_t written = 0;
        while (written < capacity && Ready(nullptr, nullptr))
            written += Take(out + written * frameBytes, capacity - written);
        *frames = uint32_t(written);
        *bytes = uint32_t(written * frameBytes);
    }
    Stop();
    return err;
}

}  // namespace vorlane::sound::converter
