// The note-playing commands as the Sound Manager documents them: freqDurationCmd (40: param1
// a duration in half-milliseconds, param2 a note, 60 middle C, 69 the A of 440 Hz), freqCmd
// (42: the note alone, held), waitCmd (10) and restCmd (41: param1 half-milliseconds, the
// latter silent), ampCmd (43: param1 0-255), timbreCmd (44: param1 0 sine-like to 255
// square), quietCmd (3) and, for the wave-table synthesizer, waveTableCmd (60: param1 the
// table's length, param2 its offset in the resource with the data-offset flag).
#include "movies/sys7/SndSynth.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/ByteOrder.h"
#include "sound/Sound.h"

namespace vorlane::movies::sys7 {
namespace {

using bytes::U16;
using bytes::U32;

constexpr uint16_t kDataOffsetFlag = 0x8000;
constexpr size_t kCommandSize = 8;
constexpr size_t kSynthEntrySize = 6;

enum : uint16_t {
    kQuietCmd = 3,
    kWaitCmd = 10,
    kFreqDurationCmd = 40,
    kRestCmd = 41,
    kFreqCmd = 42,
    kAmpCmd = 43,
    kTimbreCmd = 44,
    kWaveTableCmd = 60,
};

constexpr uint32_t kDefaultAmplitude = 255;
constexpr uint32_t kDefaultTimbre = 255;  // the square wave the synthesizer is named for
constexpr uint32_t kHighestNote = 127;
// Level changes (a note's start and end, an ampCmd) take this long, so that none clicks.
constexpr double kRampSeconds = 0.002;

// A stretch of time during which the synthesizer's settings stay the same.
struct Segment {
    uint64_t startHalfMs;
    uint64_t endHalfMs;
    double hertz;   // 0: silent
    double level;   // 0 to 1
    double timbre;  // 0 to 1
    bool newNote;   // a note begins here: its wave starts at phase 0
};

double NoteHertz(uint32_t note) {
    return 440.0 * std::pow(2.0, (double(note) - 69.0) / 12.0);
}

uint64_t FrameAt(uint64_t halfMs) {
    // halfMs < 2^33 and the rate < 2^31, so the product fits.
    return (halfMs * kSynthRate + 1000ull * 65536) / (2000ull * 65536);
}

OSErr Fail(std::string* why, const char* reason) {
    if (why)
        *why = reason;
    return badFormat;
}

// One sample of the square-wave synthesizer's wave at phase (0 to 1): a sine bent towards a
// square as the timbre rises.
double SquareWave(double phase, double timbre, double bend, double norm) {
    double s = std::sin(2 * M_PI * phase);
    if (timbre <= 0)
        return s;
    return std::tanh(bend * s) * norm;
}

}  // namespace

bool NamesSynthesizer(std::span<const uint8_t> bytes) {
    if (bytes.size() < 6 || U16(bytes, 0) != 1 || U16(bytes, 2) == 0)
        return false;
    uint16_t synth = U16(bytes, 4);
    return synth == kSquareWaveSynth || synth == kWaveTableSynth;
}

OSErr RenderSynthesizedSnd(std::span<const uint8_t> bytes, uint32_t maxFrames,
                           SynthesizedSound* out, std::string* why) {
    if (!NamesSynthesizer(bytes))
        return Fail(why, "not a synthesized sound");
    const uint16_t synth = U16(bytes, 4);
    const size_t countAt = 4 + size_t(U16(bytes, 2)) * kSynthEntrySize;
    if (countAt + 2 > bytes.size())
        return Fail(why, "preamble runs past the resource's end");
    const size_t commands = U16(bytes, countAt);
    const size_t first = countAt + 2;
    if (commands * kCommandSize > bytes.size() - first)
        return Fail(why, "command list runs past the resource's end");

    std::vector<Segment> segments;
    std::span<const uint8_t> table;
    uint64_t now = 0;  // half-milliseconds
    double level = kDefaultAmplitude / 255.0;
    double timbre = kDefaultTimbre / 255.0;
    double held = 0;  // the hertz of a note a freqCmd holds, 0 for none
    bool pendingNote = false;
    uint32_t notes = 0;
    auto pass = [&](uint64_t halfMs, double hertz) {
        if (halfMs == 0)
            return;
        segments.push_back({now, now + halfMs, hertz, level, timbre, pendingNote});
        pendingNote = false;
        now += halfMs;
    };
    // A note's value: the low byte of param2, the amplitude in the high byte when set.
    auto note = [&](uint32_t param2) -> double {
        if (uint32_t amplitude = param2 >> 24)
            level = amplitude / 255.0;
        uint32_t value = param2 & 0xFFFFFF;
        ++notes;
        pendingNote = true;
        return value <= kHighestNote ? NoteHertz(value) : 0;
    };
    for (size_t i = 0; i < commands; ++i) {
        const size_t at = first + i * kCommandSize;
        const uint16_t cmd = U16(bytes, at);
        const uint16_t param1 = U16(bytes, at + 2);
        const uint32_t param2 = U32(bytes, at + 4);
        switch (cmd & ~kDataOffsetFlag) {
            case kFreqDurationCmd: {
                double hertz = note(param2);
                held = 0;
                pass(param1, hertz);
                break;
            }
            case kFreqCmd:
                held = note(param2);
                break;
            case kWaitCmd:
                pass(param1, held);
                break;
            case kRestCmd:
                held = 0;
                pass(param1, 0);
                break;
            case kQuietCmd:
                held = 0;
                break;
            case kAmpCmd:
                level = std::min<uint32_t>(param1, 255) / 255.0;
                break;
            case kTimbreCmd:
                timbre = std::min<uint32_t>(param1, 255) / 255.0;
                break;
            case kWaveTableCmd:
                if ((cmd & kDataOffsetFlag) && param1 > 0 && param2 <= bytes.size() &&
                    param1 <= bytes.size() - param2)
                    table = bytes.subspan(param2, param1);
                break;
            default:
                break;  // nullCmd, callBackCmd and the rest make no sound
        }
    }
    if (notes == 0)
        return Fail(why, "no note to play");
    if (synth == kWaveTableSynth && table.empty())
        return Fail(why, "wave-table synthesizer without a wave table in the resource");
    const uint64_t frames = FrameAt(now);
    if (frames == 0)
        return Fail(why, "notes of no duration");
    if (frames > maxFrames)
        return Fail(why, "synthesized sound too long");

    const double rate = kSynthRate / 65536.0;
    const double step = 1.0 / (kRampSeconds * rate);
    std::vector<uint8_t> samples(size_t(frames) * 2);
    const uint64_t rampFrames = uint64_t(kRampSeconds * rate);
    double phase = 0, hertz = 0, current = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment& seg = segments[k];
        const uint64_t begin = FrameAt(seg.startHalfMs), end = FrameAt(seg.endHalfMs);
        if (seg.newNote && seg.hertz > 0 && current <= 0)
            phase = 0;
        if (seg.hertz > 0)
            hertz = seg.hertz;
        // A note followed by silence, by another note or by nothing fades out within its own
        // last frames, so that the sound keeps its length, each note is heard apart and the
        // sound ends at rest.
        const bool release =
            seg.hertz > 0 &&
            (k + 1 == segments.size() || segments[k + 1].hertz == 0 || segments[k + 1].newNote);
        const double target = seg.hertz > 0 ? seg.level : 0;
        const double bend = 1 + 40 * seg.timbre * seg.timbre;
        const double norm = 1 / std::tanh(bend);
        for (uint64_t f = begin; f < end; ++f) {
            current = target > current ? std::min(target, current + step)
                                       : std::max(target, current - step);
            if (release && end - f <= rampFrames)
                current = std::min(current, double(end - f - 1) * step);
            double value = 0;
            if (current > 0) {
                if (synth == kWaveTableSynth) {
                    double at = phase * double(table.size());
                    size_t i0 = std::min(size_t(at), table.size() - 1);
                    size_t i1 = (i0 + 1) % table.size();
                    double frac = at - double(i0);
                    value = ((table[i0] - 128.0) * (1 - frac) + (table[i1] - 128.0) * frac) / 128.0;
                } else {
                    value = SquareWave(phase, seg.timbre, bend, norm);
                }
                phase += hertz / rate;
                phase -= std::floor(phase);
            }
            long sample = std::lround(std::clamp(value * current, -1.0, 1.0) * 32767);
            samples[size_t(f) * 2] = uint8_t(uint16_t(sample) >> 8);
            samples[size_t(f) * 2 + 1] = uint8_t(sample);
        }
    }
    out->synth = synth;
    out->notes = notes;
    out->samples = std::move(samples);
    return noErr;
}

}  // namespace vorlane::movies::sys7
