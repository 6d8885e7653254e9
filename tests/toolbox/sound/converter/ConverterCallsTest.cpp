// The converter's calls on their own: which formats open, the information selectors, what a
// conversion needs before it begins, and references that are not open converters.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ConverterHarness.h"
#include "memory/Memory.h"

using namespace converter_test;
using vorlane::sound::DecompressionParams;
using vorlane::sound::EncodeDecompressionParams;

namespace {

// Calls the converter's entry points directly with small hand-made descriptions and checks the
// codes, counts and flags that come back. Each test derives the output description from the input,
// opens a converter, and then sets parameters, begins, fills, ends or closes it, sometimes out of
// order on purpose. Errors appear at different stages: a bad pair of descriptions at open, damaged
// parameters when they are set, and missing ones only when the conversion begins. Input callbacks
// keep their state in the structure passed as refCon, which must outlive the fill.
constexpr OSType F(const char (&code)[5]) {
    return FourCC(code);
}

// Only the format code changes, so channel count, sample size and rate still agree with the input.
// The open test shows that a difference in one of these gives badFormat.
SoundComponentData Uncompressed(const SoundComponentData& input) {
    SoundComponentData out = input;
    out.format = kSoundNotCompressed;
    return out;
}

// A converter from input to its uncompressed form; nullptr when it does not open.
SoundConverter OpenFor(const SoundComponentData& input) {
    SoundComponentData out = Uncompressed(input);
    SoundConverter sc = nullptr;
    // The error code is dropped, so a caller must check for nullptr. A converter that did open
    // belongs to the caller, who closes it.
    return SoundConverterOpen(&input, &out, &sc) == noErr ? sc : nullptr;
}

// The block is exactly as long as the vector, which matters because the set-info test relies on
// the block's own size to expose damaged atoms. The caller releases it with DisposePtr.
Ptr PtrWith(const std::vector<uint8_t>& bytes) {
    Ptr p = NewPtr(Size(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// A complete parameter set: the set-info test encodes it, damages copies of it, and finally begins
// a conversion with the intact one. Its rate and channel count agree with the description that
// converter is opened with.
DecompressionParams AacParams() {
    DecompressionParams p;
    p.format = F("mp4a");
    p.codecName = "aac";
    p.sampleRate = 44100;
    p.channels = 2;
    p.frameSize = 1024;
    p.extradata = {0x12, 0x10};  // AAC LC, 44.1 kHz, stereo
    return p;
}

struct OpenCase {
    const char* name;
    SoundComponentData input;
    SoundComponentData output;
    OSErr expected;
};

TEST(SoundConverterOpen, RejectsWhatItCannotConvertAtOnce) {
    const SoundComponentData twos = Describe(F("twos"), 2, 16, 44100);
    // Starts from an output that would be accepted and changes one field, so each case built with
    // it has a single reason to fail.
    auto with = [&](auto change) {
        SoundComponentData d = Uncompressed(twos);
        change(d);
        return d;
    };
    // The last three cases derive the output from the same odd input, so the two sides agree and
    // the refusal must come from the input itself. The mp4a case opens because missing parameters
    // are not an error until the conversion begins.
    const OpenCase cases[] = {
        {"twos", twos, Uncompressed(twos), noErr},
        {"mp4a without parameters yet", Describe(F("mp4a"), 2, 16, 44100),
         Uncompressed(Describe(F("mp4a"), 2, 16, 44100)), noErr},
        {"compressed output", twos, with([](auto& d) { d.format = F("twos"); }), badFormat},
        {"other channel count", twos, with([](auto& d) { d.numChannels = 1; }), badFormat},
        {"other sample size", twos, with([](auto& d) { d.sampleSize = 8; }), badFormat},
        {"other rate", twos, with([](auto& d) { d.sampleRate = 22050u << 16; }), badFormat},
        {"12-bit samples", Describe(F("twos"), 2, 12, 44100),
         Uncompressed(Describe(F("twos"), 2, 12, 44100)), badFormat},
        {"no channels", Describe(F("twos"), 0, 16, 44100),
         Uncompressed(Describe(F("twos"), 0, 16, 44100)), badFormat},
        {"unknown code", Describe(F("zzzz"), 2, 16, 44100),
         Uncompressed(Describe(F("zzzz"), 2, 16, 44100)), siInvalidCompression},
    };
    for (const OpenCase& t : cases) {
        // Starts as a non-null value, so the nullptr check below proves that a failed open clears
        // the reference rather than leaving it alone.
        SoundConverter sc = reinterpret_cast<SoundConverter>(1);
        EXPECT_EQ(SoundConverterOpen(&t.input, &t.output, &sc), t.expected) << t.name;
        if (t.expected == noErr) {
            ASSERT_NE(sc, nullptr) << t.name;
            EXPECT_EQ(SoundConverterClose(sc), noErr) << t.name;
        } else {
            EXPECT_EQ(sc, nullptr) << t.name;
        }
    }
    SoundConverter sc = nullptr;
    EXPECT_EQ(SoundConverterOpen(nullptr, &twos, &sc), paramErr);
    EXPECT_EQ(SoundConverterOpen(&twos, nullptr, &sc), paramErr);
    // A valid output description leaves the missing result pointer as the only thing wrong with
    // this call.
    SoundComponentData out = Uncompressed(twos);
    EXPECT_EQ(SoundConverterOpen(&twos, &out, nullptr), paramErr);
}

TEST(SoundConverterSetInfo, TakesDecompressionParametersAndTheVariableRateSelector) {
    SoundConverter sc = OpenFor(Describe(F("mp4a"), 2, 16, 44100));
    ASSERT_NE(sc, nullptr);
    // The selector's value travels in the pointer argument itself: 1 is a setting here, not an
    // address.
    EXPECT_EQ(SoundConverterSetInfo(sc, siClientAcceptsVBR, reinterpret_cast<void*>(1)), noErr);
    EXPECT_EQ(SoundConverterSetInfo(sc, F("qual"), nullptr), siUnknownInfoType);
    EXPECT_EQ(SoundConverterSetInfo(sc, siDecompressionParams, nullptr), noErr);

    std::vector<uint8_t> good = EncodeDecompressionParams(AacParams());
    // Damaged atoms, each in a block of exactly its own size: cut short, a size field that
    // claims more than the block, and bytes that are no atom list at all.
    std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> lying = good;
    lying[12] = 0x7F;  // the codec atom's size, far past the block
    std::vector<uint8_t> noise(40, 0xA5);
    // All three are refused on the same converter that later takes the good block, so a refused
    // block must leave the converter usable.
    for (const auto& bytes : {cut, lying, noise}) {
        Ptr p = PtrWith(bytes);
        EXPECT_EQ(SoundConverterSetInfo(sc, siDecompressionParams, p), paramErr);
        DisposePtr(p);
    }
    // Not a Memory Manager block: its size cannot be known, so it is not read.
    uint8_t onStack[64] = {};
    EXPECT_EQ(SoundConverterSetInfo(sc, siDecompressionParams, onStack), paramErr);

    Ptr p = PtrWith(good);
    EXPECT_EQ(SoundConverterSetInfo(sc, siDecompressionParams, p), noErr);
    // Disposed before the conversion begins, so the converter has to keep what it needs from the
    // block during the set call.
    DisposePtr(p);
    EXPECT_EQ(SoundConverterBeginConversion(sc), noErr);
    EXPECT_EQ(SoundConverterClose(sc), noErr);
}

TEST(SoundConverterBeginConversion, NeedsTheParametersThatTheDecoderNeeds) {
    struct Case {
        const char* name;
        OSType format;
    };
    for (const Case& t : {Case{"aac", F("mp4a")}, Case{"alac", F("alac")},
                          Case{"vorbis", F("OggV")}, Case{"opus", F("opus")},
                          Case{"flac", F("fLaC")}, Case{"ima wav", VL_FOURCC('m', 's', 0, 0x11)},
                          Case{"ms adpcm", VL_FOURCC('m', 's', 0, 0x02)}}) {
        SoundConverter sc = OpenFor(Describe(t.format, 2, 16, 44100));
        ASSERT_NE(sc, nullptr) << t.name;
        EXPECT_EQ(SoundConverterSetInfo(sc, siDecompressionParams, nullptr), noErr) << t.name;
        // Neither opening nor setting null parameters reported a problem; the lack shows only at
        // this call.
        EXPECT_EQ(SoundConverterBeginConversion(sc), badFormat) << t.name;
        SoundConverterClose(sc);
    }
    // Parameters the decoder refuses: Apple Lossless without its configuration.
    SoundConverter sc = OpenFor(Describe(F("alac"), 2, 16, 44100));
    DecompressionParams alac;
    alac.format = F("alac");
    alac.codecName = "alac";
    alac.sampleRate = 44100;
    alac.channels = 2;
    Ptr p = PtrWith(EncodeDecompressionParams(alac));
    // The atom list is well formed, so setting it succeeds. The missing configuration is noticed
    // when the conversion begins.
    EXPECT_EQ(SoundConverterSetInfo(sc, siDecompressionParams, p), noErr);
    DisposePtr(p);
    EXPECT_EQ(SoundConverterBeginConversion(sc), badFormat);
    SoundConverterClose(sc);

    // What needs no parameters begins without them.
    for (OSType format : {F("twos"), F("ima4"), F("MAC3"), F(".mp3"), F("ulaw")}) {
        SoundConverter plain = OpenFor(Describe(format, 2, 16, 22050));
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(SoundConverterBeginConversion(plain), noErr);
        SoundConverterClose(plain);
    }
}

// An empty source: null data together with false ends the input at the first request. It keeps no
// state, so refCon is ignored.
Boolean NoInput(SoundComponentDataPtr* data, void*) {
    *data = nullptr;
    return false;
}

TEST(SoundConverterCalls, ReferencesThatAreNotOpenConvertersGetParamErr) {
    SoundConverter sc = OpenFor(Describe(F("twos"), 2, 16, 22050));
    ASSERT_NE(sc, nullptr);
    uint8_t buffer[4096];
    // Nonzero at the start, so the zero sum after the refused fill shows that all three results
    // were cleared; left untouched they would add up to 3.
    UInt32 bytes = 1, frames = 1, flags = 1;
    // Filling before the conversion began.
    EXPECT_EQ(SoundConverterFillBuffer(sc, NoInput, nullptr, buffer, sizeof buffer, &bytes, &frames,
                                       &flags),
              paramErr);
    EXPECT_EQ(bytes + frames + flags, 0u);
    // Ending a conversion that wrote nothing: nothing to write.
    ASSERT_EQ(SoundConverterBeginConversion(sc), noErr);
    // The end call takes frames before bytes, the reverse of the fill call. Both are UInt32
    // pointers, so the compiler would not notice a swap.
    EXPECT_EQ(SoundConverterEndConversion(sc, buffer, &frames, &bytes), noErr);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(bytes, 0u);
    // A source with nothing in it.
    ASSERT_EQ(SoundConverterBeginConversion(sc), noErr);
    EXPECT_EQ(SoundConverterFillBuffer(sc, NoInput, nullptr, buffer, sizeof buffer, &bytes, &frames,
                                       &flags),
              noErr);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(flags, uint32_t(kSoundConverterDidntFillBuffer));
    // Closed with the second conversion begun but not ended: closing does not require an end call
    // first.
    EXPECT_EQ(SoundConverterClose(sc), noErr);

    // A readable address that holds no converter, so a plain null check is not enough to refuse
    // it.
    SoundConverter made_up = reinterpret_cast<SoundConverter>(buffer);
    for (SoundConverter bad : {sc /* closed */, made_up, static_cast<SoundConverter>(nullptr)}) {
        EXPECT_EQ(SoundConverterSetInfo(bad, siClientAcceptsVBR, nullptr), paramErr);
        EXPECT_EQ(SoundConverterBeginConversion(bad), paramErr);
        EXPECT_EQ(SoundConverterFillBuffer(bad, NoInput, nullptr, buffer, sizeof buffer, &bytes,
                                           &frames, &flags),
                  paramErr);
        EXPECT_EQ(SoundConverterEndConversion(bad, buffer, &frames, &bytes), paramErr);
        EXPECT_EQ(SoundConverterClose(bad), paramErr);
    }
}

// A source whose first fill closes the converter from another thread, as a second thread of
// the caller's might while this one converts.
struct ClosingSource {
    SoundConverter converter = nullptr;
    // 1 means that no close has been tried yet; the result of the close replaces it.
    OSErr closed = 1;
    // 4096 frames of 16-bit stereo, 16,384 bytes, all of the same value.
    std::vector<uint8_t> samples = std::vector<uint8_t>(4096 * 4, 0x11);
    // Kept here and not in the callback, because the converter receives a pointer to it that must
    // stay valid after the callback returns.
    ExtendedSoundComponentData data{};
    bool given = false;
};

Boolean CloseThenFeed(SoundComponentDataPtr* out, void* refCon) {
    auto* s = static_cast<ClosingSource*>(refCon);
    // The join runs inside the fill, so the close must return while the fill is still in progress;
    // one that blocked until the fill ended would deadlock here. The join also makes the new value
    // of closed visible to this thread before it is read again.
    if (s->closed == 1)
        std::thread([s] { s->closed = SoundConverterClose(s->converter); }).join();
    if (s->given) {
        *out = nullptr;
        return false;
    }
    s->given = true;
    s->data.desc = Describe(F("twos"), 2, 16, 22050);
    s->data.desc.buffer = s->samples.data();
    // Four bytes make one frame of two 16-bit channels: 16,384 / 4 = 4096.
    s->data.desc.sampleCount = UInt32(s->samples.size() / 4);
    *out = &s->data.desc;
    return true;
}

// A converter closed by one thread while another is inside a call on it lives until that call
// returns; from then on its reference gets paramErr.
TEST(SoundConverterCalls, ACloseFromAnotherThreadDuringAFillWaitsForTheFillToEnd) {
    ClosingSource source;
    source.converter = OpenFor(Describe(F("twos"), 2, 16, 22050));
    ASSERT_NE(source.converter, nullptr);
    ASSERT_EQ(SoundConverterBeginConversion(source.converter), noErr);
    // As large as the whole input, so one fill can take all 4096 frames.
    std::vector<uint8_t> out(source.samples.size());
    UInt32 bytes = 0, frames = 0, flags = 0;
    EXPECT_EQ(SoundConverterFillBuffer(source.converter, CloseThenFeed, &source, out.data(),
                                       UInt32(out.size()), &bytes, &frames, &flags),
              noErr);
    EXPECT_EQ(source.closed, noErr);
    EXPECT_EQ(frames, source.samples.size() / 4);
    // The input is big-endian, yet it can be compared byte for byte: with every byte 0x11, a
    // sample reads the same in either byte order. Other test data would need swapping first.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + bytes), source.samples);
    // The callback would not close again, since closed no longer holds 1, so the paramErr comes
    // from the reference being dead.
    EXPECT_EQ(SoundConverterFillBuffer(source.converter, CloseThenFeed, &source, out.data(),
                                       UInt32(out.size()), &bytes, &frames, &flags),
              paramErr);
    EXPECT_EQ(SoundConverterClose(source.converter), paramErr);
}

}  // namespace
