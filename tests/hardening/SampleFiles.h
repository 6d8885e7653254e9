// Small valid sound files of every kind the player reads, made at test time: modern files by
// the ffmpeg command-line tool, classic System 7 sound files in each carrier they reach Linux
// in. Each kind says which of its bytes a test may damage, and where its length, count and
// offset fields lie, so that damage can aim at them.
#pragma once

#include <sys/xattr.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../toolbox/files/carriers/CarrierWriters.h"
#include "../toolbox/movies/sys7/SndBuilder.h"
#include "HardeningSupport.h"

namespace hardening {

// A length, count or offset field: where it is, how wide, in which byte order.
struct Field {
    // Counted from the start of SampleKind::bytes, not of any file on disk, so it stays right when
    // those bytes are only a sidecar or an attribute.
    size_t at;
    // The width of 3 is needed for FLAC block lengths and for data offsets in a resource map's
    // reference list.
    int width;  // bytes: 1, 2, 3 or 4
    // Big-endian unless said otherwise; of the walkers below, only RiffFields sets it to true.
    bool little = false;
    std::string name;
};

// One damageable sample. A test changes a copy of `bytes`, may call `fixChecksum` on it, then
// hands it to `write`. `fixChecksum` is an empty function for every kind but macbinary, so it must
// be tested before it is called.
struct SampleKind {
    std::string name;
    Bytes bytes;  // what damage is done to
    // Empty for mp3, ogg, opus and binhex, whose damage can't be aimed at a field.
    std::vector<Field> fields;
    // Writes the kind's file(s) into dir with `bytes` in place of the damaged part; returns the
    // path to play.
    std::function<fs::path(const fs::path& dir, const Bytes& bytes)> write;
    // The checksum to put right after a change, so the change reaches the reader behind it.
    std::function<void(Bytes&)> fixChecksum;
};

// ---- fields of the modern containers ----

inline void RiffFields(const Bytes& b, std::vector<Field>& out) {
    // Too short for "RIFF", the size and the form type; `out` is left as it was.
    if (b.size() < 12)
        return;
    out.push_back({4, 4, true, "RIFF size"});
    // Chunks start at 12, after the form type. A chunk is looked at only when its whole 8-byte
    // header is there; its body may run past the end.
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + 4));
        uint32_t size = Get32LE(b, at + 4);
        out.push_back({at + 4, 4, true, id + " size"});
        // 24 is the 8-byte chunk header plus the 16 bytes that every "fmt " body has. With the
        // chunk at 12, channels are at 22, the rate at 24 and the bits per sample at 34.
        if (id == "fmt " && at + 24 <= b.size()) {
            out.push_back({at + 10, 2, true, "channels"});
            out.push_back({at + 12, 4, true, "sample rate"});
            out.push_back({at + 16, 4, true, "byte rate"});
            out.push_back({at + 20, 2, true, "block align"});
            out.push_back({at + 22, 2, true, "bits per sample"});
        }
        // Chunk bodies are padded to an even length and the size leaves the pad byte out: a size
        // of 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
}

// The same walk as RiffFields, but IFF numbers are big-endian.
inline void IffFields(const Bytes& b, std::vector<Field>& out) {
    if (b.size() < 12)
        return;
    out.push_back({4, 4, false, "FORM size"});
    for (size_t at = 12; at + 8 <= b.size();) {
        std::string id(b.begin() + ptrdiff_t(at), b.begin() + ptrdiff_t(at + 4));
        uint32_t size = Get32BE(b, at + 4);
        out.push_back({at + 4, 4, false, id + " size"});
        // A COMM body has at least 18 bytes: channels, frame count, sample size and a ten-byte
        // rate.
        if (id == "COMM" && at + 26 <= b.size()) {
            out.push_back({at + 8, 2, false, "channels"});
            out.push_back({at + 10, 4, false, "frame count"});
            out.push_back({at + 14, 2, false, "sample size"});
            // The rate is an 80-bit extended float, and its first two bytes hold the sign and
            // exponent. Changing them shifts the rate by powers of two: 8000 Hz has 0x400B there,
            // and one more makes it 16000.
            out.push_back({at + 16, 2, false, "rate exponent"});
        } else if (id == "SSND" && at + 16 <= b.size()) {
            // These two fields stand between the chunk header and the samples.
            out.push_back({at + 8, 4, false, "SSND offset"});
            out.push_back({at + 12, 4, false, "SSND block size"});
        }
        at += 8 + size + (size & 1);
    }
}

// Walks the atoms in [begin, end) and calls itself for the containers, so that a child is held to
// its parent's bounds. Offsets stay relative to the whole of `b` at every depth.
inline void AtomFields(const Bytes& b, size_t begin, size_t end, std::vector<Field>& out) {
    // Atoms whose body is nothing but child atoms. stsd also holds entries, but behind a version
    // and a count, so it is handled as a table below.
    static const char* kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf"};
    for (size_t at = begin; at + 8 <= end;) {
        uint32_t size = Get32BE(b, at);
        std::string type(b.begin() + ptrdiff_t(at + 4), b.begin() + ptrdiff_t(at + 8));
        // A size counts its own 8-byte header, so less than 8 can't be stepped over; that takes in
        // the special values 0 (to the end) and 1 (64-bit size). The walk stops at this level
        // only, and the caller goes on with the parent's next sibling.
        if (size < 8 || at + size > end)
            break;
        // The size comes before the type here, so the field is at `at` itself, not at + 4 as in
        // RIFF and IFF.
        out.push_back({at, 4, false, type + " atom size"});
        bool container = false;
        for (const char* c : kContainers)
            container = container || type == c;
        if (container) {
            AtomFields(b, at + 8, at + size, out);
        } else if (type == "stts" || type == "stsc" || type == "stco" || type == "co64" ||
                   type == "stsd") {
            // The count follows the 8-byte header and 4 bytes of version and flags.
            out.push_back({at + 12, 4, false, type + " entry count"});
            // The first sample entry starts at 16, and a sound entry has its channels 24 bytes in,
            // its sample size 26 and its rate 32: hence 40, 42 and 48, with the rate ending at 52.
            if (type == "stsd" && at + 52 <= end) {
                out.push_back({at + 16, 4, false, "sample entry size"});
                out.push_back({at + 40, 2, false, "sample entry channels"});
                out.push_back({at + 42, 2, false, "sample entry sample size"});
                out.push_back({at + 48, 4, false, "sample entry rate"});
            } else if (at + 24 <= end) {
                // Only the entry's first four bytes; in co64 that is the upper half of a 64-bit
                // offset.
                out.push_back({at + 16, 4, false, type + " first entry"});
            }
        } else if (type == "stsz" && at + 20 <= end) {
            // Unlike the other tables, stsz has a common sample size before its count; a size
            // other than 0 there stands for every sample.
            out.push_back({at + 12, 4, false, "stsz sample size"});
            out.push_back({at + 16, 4, false, "stsz entry count"});
        } else if (type == "mdhd" && at + 32 <= end) {
            // The version 0 layout: header, version and flags, then two 4-byte times come before
            // the time scale at 20.
            out.push_back({at + 20, 4, false, "media time scale"});
            out.push_back({at + 24, 4, false, "media duration"});
        }
        at += size;
    }
}

inline void FlacFields(const Bytes& b, std::vector<Field>& out) {
    // Metadata blocks begin after the 4-byte "fLaC" mark.
    for (size_t at = 4; at + 4 <= b.size();) {
        out.push_back({at + 1, 3, false, "metadata block length"});
        // The top bit of the type byte marks the last metadata block. Audio frames follow it, so
        // walking on would take sound for block headers.
        bool last = b[at] & 0x80;
        uint32_t length = uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
        // Type 0 is STREAMINFO; 18 is how much of its body the fields below reach into.
        if ((b[at] & 0x7F) == 0 && at + 4 + 18 <= b.size()) {
            out.push_back({at + 4, 2, false, "min block size"});
            out.push_back({at + 6, 2, false, "max block size"});
            // Ten bytes into the body: 20 bits of rate, 3 of channels, 5 of sample depth, and the
            // top 4 bits of the 36-bit sample total.
            out.push_back({at + 14, 4, false, "rate, channels, bits"});
            // The lower 32 bits of that total.
            out.push_back({at + 18, 4, false, "total samples"});
        }
        at += 4 + length;
        if (last)
            break;
    }
}

// ---- the classic parts ----

constexpr size_t kSndAtInFork = 256 + 4;  // the fork's only resource: data after its length

// A format 1 "snd " resource of 8-bit sound at 11,127 Hz, and the fields of it.
inline Bytes SndResource() {
    return sys7test::Resource(
        1, sys7test::StandardHeader(sys7test::kRate11k, sys7test::Ramp(3000, 5)));
}
// Offsets for a format 1 resource with one synthesizer and one command: 12 bytes up to the
// command, 8 for the command, so the sound header starts at base + 20. It adds exactly 12 fields,
// a number MakeKind relies on when it takes them off again.
inline void SndFields(size_t base, std::vector<Field>& out) {
    out.push_back({base + 0, 2, false, "snd format"});
    out.push_back({base + 2, 2, false, "synthesizer count"});
    out.push_back({base + 6, 4, false, "synthesizer init"});
    out.push_back({base + 10, 2, false, "command count"});
    out.push_back({base + 12, 2, false, "command"});
    // The command's second parameter, which holds the distance from the start of the resource to
    // the sound header.
    out.push_back({base + 16, 4, false, "sound header offset"});
    out.push_back({base + 20, 4, false, "sample pointer"});
    out.push_back({base + 24, 4, false, "sample length"});
    out.push_back({base + 28, 4, false, "sample rate"});
    out.push_back({base + 32, 4, false, "loop start"});
    out.push_back({base + 36, 4, false, "loop end"});
    out.push_back({base + 40, 1, false, "header encoding"});
}

// A resource fork holding the sound, and the fields of its header and map; the reference
// list and type list offsets set to 0 make the lists run over each other and the map header.
inline vorlane::testing::BuiltFork SoundFork() {
    return vorlane::testing::BuildFork(
        {{FourCC("snd "), 128, std::string("tone"), SndResource(), 0}});
}
// `base` is where the fork starts in the damaged bytes: 0 for a bare fork, 128 in MacBinary, 82 in
// a two-entry AppleDouble. The offsets in `f` are relative to the fork.
inline void ForkFields(const vorlane::testing::BuiltFork& f, size_t base, std::vector<Field>& out) {
    out.push_back({base + 0, 4, false, "fork data offset"});
    out.push_back({base + 4, 4, false, "fork map offset"});
    out.push_back({base + 8, 4, false, "fork data length"});
    out.push_back({base + 12, 4, false, "fork map length"});
    // The map opens with 24 bytes of header copy, handle, file number and attributes; the two list
    // offsets come next.
    out.push_back({base + f.mapOffset + 24, 2, false, "type list offset"});
    out.push_back({base + f.mapOffset + 26, 2, false, "name list offset"});
    // Type and reference counts are stored less one, so 0 means one.
    out.push_back({base + f.typeListAt, 2, false, "type count"});
    for (size_t t : f.typeEntryAt) {
        out.push_back({base + t + 4, 2, false, "reference count"});
        out.push_back({base + t + 6, 2, false, "reference list offset"});
    }
    for (size_t r : f.refAt) {
        out.push_back({base + r + 2, 2, false, "resource name offset"});
        // A reference has a 2-byte ID, a 2-byte name offset and one attribute byte before this
        // 3-byte offset.
        out.push_back({base + r + 5, 3, false, "resource data offset"});
    }
    out.push_back({base + f.dataOffset, 4, false, "resource data length"});
    // Must stay the last call: synth-fork and sd2-fork cut these 12 fields off the end of the
    // list.
    SndFields(base + kSndAtInFork, out);
}

inline vorlane::testing::ByteVector FinderInfo() {
    return vorlane::testing::FinderInfoBytes("sfil", "vltt");
}

inline void AppleFileFields(const Bytes& b, std::vector<Field>& out) {
    // After the 4-byte magic number, the version and 16 bytes of filler.
    out.push_back({24, 2, false, "entry count"});
    uint32_t count = Get16BE(b, 24);
    // Entries are 12 bytes each: ID, offset, length. Entry 0 gives fields at 30 and 34, entry 1 at
    // 42 and 46. The bound keeps a count larger than the file from yielding fields past its end.
    for (uint32_t i = 0; i < count && 26 + 12 * (i + 1) <= b.size(); ++i) {
        out.push_back({26 + 12 * i + 4, 4, false, "entry offset"});
        out.push_back({26 + 12 * i + 8, 4, false, "entry length"});
    }
}

// ---- every kind ----

inline bool MakeWithFfmpeg(const fs::path& dir, const std::string& name, const std::string& args,
                           Bytes& out, double seconds = 0.3) {
    fs::path file = dir / name;
    // `args` goes to the shell as it is, so it may hold several options; only the file path is
    // quoted.
    std::string tone =
        "-f lavfi -i 'sine=frequency=700:sample_rate=8000:duration=" + std::to_string(seconds) +
        "' ";
    if (Ffmpeg(tone + args + " " + Quoted(file)) != 0)
        return false;
    out = ReadBytes(file);
    // An empty file counts as a failure too, since there would be nothing to damage.
    return !out.empty();
}

// For kinds that are one whole file, written as "sound." plus the kind's name. The suffix is thus
// not always a customary one, as in "sound.bare-fork".
inline SampleKind PlainFile(std::string name, Bytes bytes, std::vector<Field> fields) {
    std::string fileName = "sound." + name;
    return {name, std::move(bytes), std::move(fields),
            [fileName](const fs::path& dir, const Bytes& b) {
                WriteBytes(dir / fileName, b);
                return dir / fileName;
            },
            nullptr};
}

// Each name must match one that MakeKind compares against. A misspelt one makes it return false,
// which looks the same as a kind that can't be made on this machine.
inline std::vector<std::string> KindNames() {
    return {"wav",         "aiff",           "aifc-ima4", "mp3",        "flac",
            "ogg",         "opus",           "m4a",       "mov",        "au",
            "appledouble", "applesingle",    "macbinary", "binhex",     "bare-fork",
            "xattr-fork",  "sidecar-folder", "snd-file",  "synth-fork", "sd2-fork"};
}

// A square-wave "snd " resource: a timbre, an amplitude, two notes and a rest.
inline Bytes SynthSndResource() {
    Bytes b;
    auto put16 = [&b](uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    // Eight bytes: command, first parameter, then the second parameter with its high half first.
    auto cmd = [&](uint32_t c, uint32_t p1, uint32_t p2) {
        put16(c), put16(p1), put16(p2 >> 16), put16(p2);
    };
    put16(1), put16(1), put16(1), put16(0), put16(0);  // format 1, the square-wave synthesizer
    // Must equal the number of cmd() calls below and the 5 given to CommandFields for synth-fork.
    put16(5);
    cmd(44, 128, 0);   // timbreCmd
    cmd(43, 200, 0);   // ampCmd
    cmd(40, 300, 69);  // freqDurationCmd
    cmd(41, 100, 0);   // restCmd
    cmd(40, 200, 72);
    return b;
}

// The fields of the commands of a format 1 resource with one synthesizer, at base.
inline void CommandFields(size_t base, size_t count, std::vector<Field>& out) {
    // Commands start 12 bytes in and take 8 each: in a fork, with base 260, the first is at 272
    // and the fifth at 304.
    for (size_t i = 0; i < count; ++i) {
        out.push_back({base + 12 + 8 * i, 2, false, "command"});
        out.push_back({base + 14 + 8 * i, 2, false, "command param1"});
        out.push_back({base + 16 + 8 * i, 4, false, "command param2"});
    }
}

// The kind called name, made in dir; false when it cannot be made here.
inline bool MakeKind(const std::string& name, const fs::path& dir, SampleKind& kind) {
    using namespace vorlane::testing;
    Bytes b;
    std::vector<Field> fields;
    if (name == "wav" || name == "aiff" || name == "aifc-ima4" || name == "mp3" || name == "flac" ||
        name == "ogg" || name == "opus" || name == "m4a" || name == "mov" || name == "au") {
        // Codec and container are both named because ffmpeg can't tell them from a suffix such as
        // ".aifc-ima4". The last choice is reached only by "au".
        std::string args = name == "wav"         ? "-c:a pcm_s16le -f wav"
                           : name == "aiff"      ? "-c:a pcm_s16be -f aiff"
                           : name == "aifc-ima4" ? "-c:a adpcm_ima_qt -f aiff"
                           : name == "mp3"       ? "-c:a libmp3lame -b:a 32k -f mp3"
                           : name == "flac"      ? "-c:a flac -f flac"
                           : name == "ogg"       ? "-c:a libvorbis -f ogg"
                           : name == "opus"      ? "-c:a libopus -b:a 16k -f ogg"
                           : name == "m4a"       ? "-c:a aac -b:a 32k -movflags +faststart -f mp4"
                           : name == "mov"       ? "-c:a pcm_s16be -movflags +faststart -f mov"
                                                 : "-c:a pcm_mulaw -f au";
        // Ogg's headers alone outweigh a short sound: two seconds give it pages to lose.
        double seconds = name == "ogg" || name == "opus" ? 2.0 : 0.3;
        if (!MakeWithFfmpeg(dir, "made." + name, args, b, seconds))
            return false;
        // mp3, ogg and opus match no branch and keep an empty field list.
        if (name == "wav")
            RiffFields(b, fields);
        else if (name == "aiff" || name == "aifc-ima4")
            IffFields(b, fields);
        else if (name == "m4a" || name == "mov")
            AtomFields(b, 0, b.size(), fields);
        else if (name == "flac")
            FlacFields(b, fields);
        else if (name == "au") {
            fields.push_back({4, 4, false, "data offset"});
            fields.push_back({8, 4, false, "data size"});
            fields.push_back({16, 4, false, "sample rate"});
            fields.push_back({20, 4, false, "channels"});
        }
        kind = PlainFile(name, std::move(b), std::move(fields));
        return true;
    }

    // Shared by the classic kinds below; synth-fork and sd2-fork build their own instead.
    BuiltFork fork = SoundFork();
    if (name == "appledouble") {
        // An empty data fork and a "._" sidecar with Finder information and the fork.
        b = AppleDouble({{9, FinderInfo()}, {2, fork.bytes}});
        AppleFileFields(b, fields);
        // 26 bytes of header, two 12-byte entries and 32 bytes of Finder information put the fork
        // at 82. This holds only while the Finder information is listed before the fork.
        ForkFields(fork, 26 + 2 * 12 + 32, fields);
        // Only the sidecar carries the damage. The path returned is the empty data file, so the
        // sound can be reached only through the sidecar.
        kind = {name, b, fields,
                [](const fs::path& dir, const Bytes& bytes) {
                    WriteBytes(dir / "tone", {});
                    WriteBytes(dir / "._tone", bytes);
                    return dir / "tone";
                },
                nullptr};
        return true;
    }
    if (name == "sidecar-folder") {
        // Netatalk's layout: the sidecar in .AppleDouble/ beside the file.
        b = AppleDouble({{9, FinderInfo()}, {2, fork.bytes}});
        AppleFileFields(b, fields);
        ForkFields(fork, 26 + 2 * 12 + 32, fields);
        kind = {name, b, fields,
                [](const fs::path& dir, const Bytes& bytes) {
                    WriteBytes(dir / "tone", {});
                    // Must come before the write, which needs the folder; a folder already there
                    // is no error.
                    fs::create_directories(dir / ".AppleDouble");
                    WriteBytes(dir / ".AppleDouble" / "tone", bytes);
                    return dir / "tone";
                },
                nullptr};
        return true;
    }
    if (name == "applesingle") {
        b = AppleSingle({{9, FinderInfo()}, {1, {}}, {2, fork.bytes}});
        AppleFileFields(b, fields);
        // A third entry adds 12 bytes to the directory, but the empty data fork adds none to the
        // body: 26 + 36 + 32 = 94.
        ForkFields(fork, 26 + 3 * 12 + 32, fields);
        kind = PlainFile(name, b, fields);
        return true;
    }
    if (name == "macbinary") {
        b = MacBinary(MacBinaryVersion::kII, "tone", "sfil", "vltt", 0, {}, fork.bytes);
        fields.push_back({1, 1, false, "name length"});
        fields.push_back({83, 4, false, "data fork length"});
        fields.push_back({87, 4, false, "resource fork length"});
        fields.push_back({120, 2, false, "secondary header length"});
        // The data fork is empty, so the resource fork follows the 128-byte header directly.
        ForkFields(fork, 128, fields);
        kind = PlainFile(name, b, fields);
        // The header's CRC covers bytes 0 to 123 and is stored at 124. Damage may have cut the
        // file short, so the size is checked first.
        kind.fixChecksum = [](Bytes& bytes) {
            if (bytes.size() >= 126)
                Set16BE(bytes, 124,
                        vorlane::files::carriers::Crc16Xmodem(std::span(bytes).first(124)));
        };
        return true;
    }
    if (name == "binhex") {
        std::string text = BinHex("tone", "sfil", "vltt", 0, {}, fork.bytes);
        // No fields: BinHex packs the fork into 6-bit characters, so a fork offset has no byte of
        // its own in the text.
        kind = PlainFile(name, Bytes(text.begin(), text.end()), {});
        return true;
    }
    if (name == "snd-file") {
        // The resource alone, as a resource editor saves one.
        b = SndResource();
        SndFields(0, fields);
        kind = PlainFile(name, b, fields);
        return true;
    }
    if (name == "synth-fork") {
        auto synth = BuildFork({{FourCC("snd "), 1, std::string("beep"), SynthSndResource(), 0}});
        b = synth.bytes;
        ForkFields(synth, 0, fields);
        // Takes off just what SndFields added at the end of ForkFields; a change to the number of
        // fields there must be made here and in sd2-fork too.
        fields.resize(fields.size() - 12);  // the sampled sound's fields do not apply
        fields.push_back({kSndAtInFork + 2, 2, false, "synthesizer count"});
        fields.push_back({kSndAtInFork + 4, 2, false, "synthesizer"});
        fields.push_back({kSndAtInFork + 10, 2, false, "command count"});
        CommandFields(kSndAtInFork, 5, fields);
        kind = PlainFile(name, b, fields);
        return true;
    }
    if (name == "sd2-fork") {
        // Sound Designer II as libsndfile writes it: the PCM, and the fork bare in "._name".
        auto pstring = [](const std::string& text) {
            // A Pascal string, a length byte and then the text: "2" becomes 01 32. One byte of
            // length allows 255 characters at most.
            Bytes v{uint8_t(text.size())};
            v.insert(v.end(), text.begin(), text.end());
            return v;
        };
        const ResType str = FourCC("STR ");
        // These strings describe the PCM written below: 2 bytes a sample, 8000 Hz, one channel.
        // They must change together.
        auto sd2 = BuildFork({{str, 1000, std::string("sample-size"), pstring("2"), 0},
                              {str, 1001, std::string("sample-rate"), pstring("8000.000000"), 0},
                              {str, 1002, std::string("channels"), pstring("1"), 0}});
        b = sd2.bytes;
        ForkFields(sd2, 0, fields);
        // The first resource here is a string, not a sound, so the 12 fields of SndFields would
        // point at unrelated bytes.
        fields.resize(fields.size() - 12);
        kind = {name, b, fields,
                [](const fs::path& dir, const Bytes& bytes) {
                    Bytes pcm;
                    // 2400 samples at 8000 Hz are 0.3 seconds, and 0.55 radians a sample is about
                    // 700 Hz, much like the tone ffmpeg makes. The PCM is written whole each time;
                    // damage goes to the fork alone.
                    for (int i = 0; i < 2400; ++i) {
                        int16_t v = int16_t(std::lround(8000 * std::sin(i * 0.55)));
                        // High byte first, as Sound Designer II stores samples: sample 1 is 4181,
                        // written as 10 55.
                        pcm.push_back(uint8_t(uint16_t(v) >> 8));
                        pcm.push_back(uint8_t(v));
                    }
                    WriteBytes(dir / "tone.sd2", pcm);
                    WriteBytes(dir / "._tone.sd2", bytes);
                    return dir / "tone.sd2";
                },
                nullptr};
        return true;
    }
    if (name == "bare-fork") {
        b = fork.bytes;
        ForkFields(fork, 0, fields);
        kind = PlainFile(name, b, fields);
        return true;
    }
    if (name == "xattr-fork") {
        // The fork and the Finder information in extended attributes of an empty file.
        b = fork.bytes;
        ForkFields(fork, 0, fields);
        // `bytes` becomes the value of an attribute, never file content; the file itself stays
        // empty.
        kind = {name, b, fields,
                [](const fs::path& dir, const Bytes& bytes) {
                    fs::path p = dir / "tone";
                    WriteBytes(p, {});
                    auto info = FinderInfo();
                    setxattr(p.c_str(), "user.com.apple.FinderInfo", info.data(), info.size(), 0);
                    setxattr(p.c_str(), "user.com.apple.ResourceFork", bytes.data(), bytes.size(),
                             0);
                    return p;
                },
                nullptr};
        // Extended attributes must work on the build tree's file system.
        fs::path probe = dir / "xattr-probe";
        WriteBytes(probe, {});
        // Tried now because `write` runs only later and doesn't report a failed attribute. On
        // false, `kind` has already been filled in, so callers must go by the result.
        return setxattr(probe.c_str(), "user.vorlane.probe", "1", 1, 0) == 0;
    }
    // Reached only by a name that matches no kind.
    return false;
}

}  // namespace hardening
