// The synthesizer's refusals and the Sound Designer II format reader, on bytes made here.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "../../resources/ForkBuilder.h"
#include "SndBuilder.h"
#include "movies/sys7/SndSynth.h"
#include "movies/sys7/SoundDesigner.h"

using namespace sys7test;
using vorlane::movies::sys7::kSynthRate;
using vorlane::movies::sys7::ReadSd2Format;
using vorlane::movies::sys7::RenderSynthesizedSnd;
using vorlane::movies::sys7::SynthesizedSound;

namespace {

// One sound command with its fields in stored order, 2 + 2 + 4 = 8 bytes in the resource.
struct Cmd {
    uint16_t cmd, param1;
    uint32_t param2;
};

// Lays out a format 1 resource with one synthesizer entry, then the commands, then tail. The fixed
// part takes 12 bytes, so tail begins at 12 + 8 * commands.size(), which is 28 with two commands.
// Offsets given in param2 have to be worked out from that.
Bytes Synth(uint16_t synth, const std::vector<Cmd>& commands, const Bytes& tail = {}) {
    Bytes b;
    Put16(b, 1), Put16(b, 1), Put16(b, synth), Put32(b, 0);
    Put16(b, uint32_t(commands.size()));
    for (const Cmd& c : commands)
        Put16(b, c.cmd), Put16(b, c.param1), Put32(b, c.param2);
    Append(b, tail);
    return b;
}

TEST(SynthesizedSnd, RefusesWhatItCannotRender) {
    // The shift keeps the whole frames of a 16.16 rate and drops the fraction, so the row that
    // renders is allowed kSecond + 1.
    constexpr uint32_t kSecond = kSynthRate >> 16;
    // The 28 bytes lose their last 4: the second command has no param2 while the count still says
    // two.
    Bytes cut = Synth(1, {{40, 100, 69}, {3, 0, 0}});
    cut.resize(cut.size() - 4);
    // The first two rows share a limit: a note of duration 2000 fits in it, and a further command
    // of duration 2 goes over. Of the wave table rows, the first asks for 64 from offset 30, which
    // would reach 94 in a resource of 68 bytes. The second names offset 28, which does lie inside,
    // but without the 0x8000 flag that makes param2 an offset.
    struct Case {
        const char* what;
        Bytes resource;
        uint32_t maxFrames;
        const char* why;  // nullptr: renders
    } cases[] = {
        {"a note", Synth(1, {{40, 2000, 69}}), kSecond + 1, nullptr},
        {"too long", Synth(1, {{40, 2000, 69}, {41, 2, 0}}), kSecond + 1,
         "synthesized sound too long"},
        {"command list past the end", cut, kSecond, "command list runs past the resource's end"},
        {"no note", Synth(1, {{41, 2000, 0}}), kSecond, "no note to play"},
        {"notes of no duration", Synth(1, {{42, 0, 60}, {3, 0, 0}}), kSecond,
         "notes of no duration"},
        {"wave table past the end", Synth(3, {{0x8000 | 60, 64, 30}, {40, 100, 60}}, Bytes(40)),
         kSecond, "wave-table synthesizer without a wave table in the resource"},
        {"wave table by address", Synth(3, {{60, 8, 28}, {40, 100, 60}}, Bytes(8)), kSecond,
         "wave-table synthesizer without a wave table in the resource"},
        {"sampled synthesizer", Synth(5, {{40, 100, 60}}), kSecond, "not a synthesized sound"},
        {"format 2", Resource(2, StandardHeader(kRate11k, Ramp(10))), kSecond,
         "not a synthesized sound"},
        {"empty", {}, kSecond, "not a synthesized sound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SynthesizedSound out;
        std::string why;
        OSErr err = RenderSynthesizedSnd(c.resource, c.maxFrames, &out, &why);
        if (!c.why) {
            ASSERT_EQ(err, noErr) << why;
            // The size is a literal, not derived from kSynthRate, so a change in the rate or in
            // the samples per frame shows up here.
            EXPECT_EQ(out.samples.size(), 2u * 22255);
            EXPECT_EQ(out.notes, 1u);
        } else {
            EXPECT_NE(err, noErr);
            // The whole text is compared, since the table tells one refusal from another by
            // nothing else. A reworded message has to be changed in the table as well.
            EXPECT_EQ(why, c.why);
        }
    }
}

// The length goes into a single byte, so s may have at most 255 characters; a longer one would get
// a wrapped count in front of its full text.
Bytes PString(const std::string& s) {
    Bytes b{uint8_t(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

TEST(SoundDesignerFormat, ReadsTheThreeResources) {
    const ResType str = FourCC("STR ");
    using vorlane::testing::BuildFork;
    using vorlane::testing::ForkEntry;
    auto fork = [&](std::vector<ForkEntry> entries) { return BuildFork(entries).bytes; };
    auto named = [&](SInt16 id, const char* name, const std::string& value) {
        return ForkEntry{str, id, std::string(name), PString(value)};
    };
    // IDs 5 to 7 in the first row can be matched only by name; 1000, 1001 and 1002 in the second
    // only by number, as size, rate and channels. Sizes 3 and 1 are bytes and give 24 and 8 bits,
    // while 16 is already in bits. Rates lose their fraction: 22254.545454 becomes 22254, and 0.2
    // is refused as zero. A resource without data counts as absent even at ID 1000.
    struct Case {
        const char* what;
        std::vector<uint8_t> fork;
        std::optional<std::array<uint32_t, 3>> format;  // rate, bits, channels
        const char* why;
    } cases[] = {
        {"by name",
         fork({named(5, "channels", "2"), named(6, "sample-rate", "44100.000000"),
               named(7, "sample-size", "3")}),
         std::array<uint32_t, 3>{44100, 24, 2}, ""},
        {"by ID, names unreadable",
         fork({named(1000, "\x0bsample-siz", "1"), named(1001, "x", "22254.545454"),
               named(1002, "y", "1")}),
         std::array<uint32_t, 3>{22254, 8, 1}, ""},
        {"size in bits",
         fork({named(1000, "sample-size", "16"), named(1001, "r", "8000"), named(1002, "c", "1")}),
         std::array<uint32_t, 3>{8000, 16, 1}, ""},
        {"no channels", fork({named(1000, "sample-size", "2"), named(1001, "r", "8000")}),
         std::nullopt, "no \"channels\" resource"},
        {"size 5", fork({named(1000, "s", "5"), named(1001, "r", "8000"), named(1002, "c", "1")}),
         std::nullopt, "unsupported sample size \"5\""},
        {"rate in words",
         fork({named(1000, "s", "2"), named(1001, "r", "fast"), named(1002, "c", "1")}),
         std::nullopt, "unsupported sample rate \"fast\""},
        {"rate zero", fork({named(1000, "s", "2"), named(1001, "r", "0.2"), named(1002, "c", "1")}),
         std::nullopt, "unsupported sample rate \"0.2\""},
        {"no channel",
         fork({named(1000, "s", "2"), named(1001, "r", "8000"), named(1002, "c", "0")}),
         std::nullopt, "unsupported channel count \"0\""},
        {"too many channels",
         fork({named(1000, "s", "2"), named(1001, "r", "8000"), named(1002, "c", "33")}),
         std::nullopt, "unsupported channel count \"33\""},
        {"empty resource",
         fork({{str, 1000, std::nullopt, {}}, named(1001, "r", "8000"), named(1002, "c", "1")}),
         std::nullopt, "no \"sample-size\" resource"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OSErr err = noErr;
        auto parsed = vorlane::resources::ResourceFork::View(c.fork, &err);
        // Each fork has to parse, refused rows included, so that the refusal below comes from
        // ReadSd2Format and not from a malformed fork.
        ASSERT_TRUE(parsed);
        std::string why;
        auto format = ReadSd2Format(*parsed, &why);
        if (c.format) {
            ASSERT_TRUE(format) << why;
            EXPECT_EQ(format->sampleRate, (*c.format)[0]);
            EXPECT_EQ(format->sampleBits, (*c.format)[1]);
            EXPECT_EQ(format->channels, (*c.format)[2]);
        } else {
            EXPECT_FALSE(format);
            EXPECT_EQ(why, c.why);
        }
    }
}

}  // namespace
