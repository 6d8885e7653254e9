// Damaged files through the program's PlaySound on the real toolbox. Each kind of sound file
// the player reads is made small and valid, then damaged in many ways: cut short, bits
// flipped, ranges zeroed, its length, count and offset fields set to huge, negative, zero or
// past-the-end values. Every damaged file must give an error or play what it can, return in
// bounded time, leave no block of the Memory Manager behind (and, in the sanitizer build, no
// report), and the undamaged file must play exactly as before right after it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "SampleFiles.h"
#include "files/Files.h"

using namespace hardening;

namespace {

// A limit the valid files stay well below, so that what PlaySound leaves in the heap can be
// measured (FreeBytes) before any block is taken.
constexpr uint64_t kHeapLimit = 2u << 20;
const bool kLimitSet = [] {
    setenv("VORLANE_HEAP_LIMIT", "2M", 1);
    return true;
}();

struct Damage {
    std::string what;
    Bytes bytes;
};

// Values that lengths, counts and offsets are set to: all ones (-1), the most negative, the
// largest positive, zero, one, just past the end of the bytes.
std::vector<std::pair<std::string, uint32_t>> FieldValues(size_t size, int width) {
    uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    uint32_t top = width == 4 ? 0x80000000u : 1u << (8 * width - 1);
    return {{"all ones", mask},
            {"most negative", top},
            {"largest positive", top - 1},
            {"zero", 0},
            {"one", 1},
            {"past the end", uint32_t(std::min<uint64_t>(size + 1, mask))}};
}

void SetField(Bytes& b, const Field& f, uint32_t v) {
    for (int i = 0; i < f.width; ++i) {
        int shift = f.little ? 8 * i : 8 * (f.width - 1 - i);
        b.at(f.at + size_t(i)) = uint8_t(v >> shift);
    }
}

std::vector<Damage> DamagesOf(const SampleKind& kind) {
    const Bytes& good = kind.bytes;
    const size_t n = good.size();
    std::vector<Damage> out;
    auto add = [&](std::string what, Bytes b) {
        if (kind.fixChecksum)
            kind.fixChecksum(b);
        out.push_back({std::move(what), std::move(b)});
    };

    // Cut short: every length up to 64, then at 40 points through the rest.
    std::set<size_t> cuts;
    for (size_t i = 0; i < std::min<size_t>(n, 64); ++i)
        cuts.insert(i);
    for (size_t k = 1; k < 40; ++k)
        cuts.insert(n * k / 40);
    for (size_t back : {1, 2, 3, 4, 8})
        if (n > back)
            cuts.insert(n - back);
    for (size_t c : cuts)
        if (c < n)
            out.push_back({"cut to " + std::to_string(c) + " bytes",
                           Bytes(good.begin(), good.begin() + ptrdiff_t(c))});

    std::mt19937 random(20240601u + uint32_t(n));
    // Bits flipped: a few at a time, half of them among the first 256 bytes where the headers
    // are.
    for (int i = 0; i < 48; ++i) {
        Bytes b = good;
        size_t span = i % 2 ? n : std::min<size_t>(n, 256);
        int flips = 1 + i % 4;
        std::string what = "bits flipped at";
        for (int k = 0; k < flips; ++k) {
            size_t at = random() % span;
            b[at] ^= uint8_t(1u << (random() % 8));
            what += " " + std::to_string(at);
        }
        add(what, b);
    }
    // Ranges zeroed: the start, the end, and ranges here and there.
    auto zero = [&](size_t from, size_t length) {
        Bytes b = good;
        length = std::min(length, n - std::min(n, from));
        std::fill(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(from + length), 0);
        add("zeroed " + std::to_string(length) + " bytes at " + std::to_string(from), b);
    };
    zero(0, 16);
    zero(0, std::min<size_t>(n, 512));
    zero(n > 64 ? n - 64 : 0, 64);
    for (int i = 0; i < 16; ++i)
        zero(random() % n, 1 + random() % 96);

    // Length, count and offset fields set to values that point nowhere.
    for (const Field& f : kind.fields) {
        if (f.at + size_t(f.width) > n)
            continue;
        for (auto [name, value] : FieldValues(n, f.width)) {
            Bytes b = good;
            SetField(b, f, value);
            add(f.name + " at " + std::to_string(f.at) + " set to " + name, b);
        }
    }
    // And every 32-bit word of the first 128 bytes, and every 16-bit one of the first 64, to
    // all ones and to the most negative value, whatever the word is.
    for (size_t at = 0; at + 4 <= std::min<size_t>(n, 128); at += 4)
        for (uint32_t v : {0xFFFFFFFFu, 0x80000000u}) {
            Bytes b = good;
            Set32BE(b, at, v);
            add("word at " + std::to_string(at) + " set to " + std::to_string(v), b);
        }
    for (size_t at = 0; at + 2 <= std::min<size_t>(n, 64); at += 2)
        for (uint32_t v : {0xFFFFu, 0x8000u}) {
            Bytes b = good;
            Set16BE(b, at, v);
            add("half-word at " + std::to_string(at) + " set to " + std::to_string(v), b);
        }
    return out;
}

class DamagedInput : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kLimitSet);
        setenv("VORLANE_UI", "headless", 1);
        ASSERT_EQ(EnterMovies(), noErr);
    }

    // Plays the file at path into a WAV file of its own, and returns what played.
    std::optional<Wav> PlayToWav(const fs::path& path, OSErr& err) {
        fs::path wav = dir_.path() / ("played-" + std::to_string(++plays_) + ".wav");
        setenv("VORLANE_SOUND_OUTPUT", ("file:" + wav.string() + ",unpaced").c_str(), 1);
        err = PlayBounded(path, "PlaySound of " + path.string());
        auto played = ReadWav(wav);
        fs::remove(wav);
        return played;
    }

    TempDir dir_{"damaged"};
    int plays_ = 0;
};

TEST_P(DamagedInput, GivesAnErrorOrPlaysWhatItCanAndTheNextFilePlaysNormally) {
    const std::string name = GetParam();
    const bool classic = name.find("apple") != std::string::npos || name == "macbinary" ||
                         name == "binhex" || name.find("fork") != std::string::npos ||
                         name == "sidecar-folder" || name == "snd-file";
    if (!classic && !HaveFfmpeg())
        GTEST_SKIP() << "no ffmpeg command";
    SampleKind kind;
    ASSERT_TRUE(MakeKind(name, dir_.path(), kind)) << "cannot make a " << name << " file here";
    ASSERT_FALSE(kind.bytes.empty());

    // The undamaged file plays, and what it plays is the reference.
    fs::path goodDir = dir_.path() / "good";
    fs::create_directories(goodDir);
    fs::path good = kind.write(goodDir, kind.bytes);
    OSErr err = noErr;
    auto reference = PlayToWav(good, err);
    ASSERT_EQ(err, noErr);
    ASSERT_TRUE(reference);
    ASSERT_GT(reference->data.size(), 0u);

    const uint64_t freeAtStart = FreeBytes(kHeapLimit);
    std::vector<Damage> damages = DamagesOf(kind);
    setenv("VORLANE_SOUND_OUTPUT", "null,unpaced", 1);
    int errors = 0, played = 0, index = 0;
    for (const Damage& d : damages) {
        SCOPED_TRACE(name + ": " + d.what);
        fs::path at = dir_.path() / ("d" + std::to_string(index++));
        fs::create_directories(at);
        fs::path file = kind.write(at, d.bytes);
        OSErr result = PlayBounded(file, name + " " + d.what);
        (result == noErr ? played : errors)++;
        // Nothing of the Memory Manager stays behind, error or not.
        ASSERT_EQ(FreeBytes(kHeapLimit), freeAtStart);
        // The next file plays normally: checked in full after every eighth damaged file and
        // the last, and for its result after every other.
        if (index % 8 == 0 || index == int(damages.size())) {
            auto again = PlayToWav(good, err);
            ASSERT_EQ(err, noErr);
            ASSERT_TRUE(again);
            ASSERT_EQ(again->data, reference->data);
            setenv("VORLANE_SOUND_OUTPUT", "null,unpaced", 1);
        } else {
            ASSERT_EQ(PlayBounded(good, "the undamaged " + name), noErr);
        }
        fs::remove_all(at);
    }
    // Both outcomes are possible, but the damage must have been felt somewhere.
    EXPECT_GT(errors, 0) << "no damaged " << name << " file gave an error";
    RecordProperty("damaged_files", int(damages.size()));
    RecordProperty("errors", errors);
    RecordProperty("played", played);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DamagedInput, ::testing::ValuesIn(KindNames()),
                         [](const auto& info) { return testsupport::CaseName(info.param); });

// Files that are not sound files at all, or that stop being files.
class OddFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kLimitSet);
        setenv("VORLANE_UI", "headless", 1);
        setenv("VORLANE_SOUND_OUTPUT", "null,unpaced", 1);
        ASSERT_EQ(EnterMovies(), noErr);
        good_ = dir_.path() / "good.aiff";
        SampleKind kind;
        ASSERT_TRUE(MakeKind("bare-fork", dir_.path(), kind));
        good_ = kind.write(dir_.path(), kind.bytes);
        ASSERT_EQ(PlayBounded(good_, "the good file"), noErr);
        freeAtStart_ = FreeBytes(kHeapLimit);
    }
    // After each odd file: nothing left behind, and the good file still plays.
    void ExpectRecovered() {
        EXPECT_EQ(FreeBytes(kHeapLimit), freeAtStart_);
        EXPECT_EQ(PlayBounded(good_, "the good file after"), noErr);
    }

    TempDir dir_{"odd"};
    fs::path good_;
    uint64_t freeAtStart_ = 0;
};

TEST_F(OddFiles, EmptyFilesAndFoldersGiveAnError) {
    fs::path empty = dir_.path() / "empty.wav";
    WriteBytes(empty, {});
    fs::path emptyNoName = dir_.path() / "nothing";
    WriteBytes(emptyNoName, {});
    fs::path folder = dir_.path() / "folder.mp3";
    fs::create_directories(folder);
    fs::path fifo = dir_.path() / "pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& p : {empty, emptyNoName, folder, fifo}) {
        SCOPED_TRACE(p.filename().string());
        EXPECT_NE(PlayBounded(p, "PlaySound of " + p.string()), noErr);
        ExpectRecovered();
    }
}

// The program looks the file's type up before PlaySound opens it; in between, the file may
// be deleted, replaced by a folder, or lose its sidecar.
TEST_F(OddFiles, AFileThatChangesBetweenTheTypeLookupAndTheOpeningGivesAnError) {
    SampleKind plain, sidecar;
    ASSERT_TRUE(MakeKind("bare-fork", dir_.path(), plain));
    ASSERT_TRUE(MakeKind("appledouble", dir_.path(), sidecar));
    struct Case {
        const char* what;
        const SampleKind& kind;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"deleted", plain, [](const fs::path& p) { fs::remove(p); }},
        {"replaced by a folder", plain,
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         }},
        {"emptied", plain, [](const fs::path& p) { fs::resize_file(p, 0); }},
        {"sidecar deleted", sidecar,
         [](const fs::path& p) { fs::remove(p.parent_path() / ("._" + p.filename().string())); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path at = dir_.path() / ("case" + std::to_string(n++));
        fs::create_directories(at);
        fs::path file = c.kind.write(at, c.kind.bytes);
        FSSpec spec{};
        ASSERT_EQ(vorlane::files::SpecFromPath(file.string(), &spec), noErr);
        HParamBlockRec pb{};
        pb.fileParam.ioNamePtr = spec.name;
        pb.fileParam.ioVRefNum = spec.vRefNum;
        pb.fileParam.ioDirID = spec.parID;
        ASSERT_EQ(PBHGetFInfoSync(&pb), noErr);
        EXPECT_EQ(pb.fileParam.ioFlFndrInfo.fdType, FourCC("sfil"));
        c.change(file);
        OSErr err =
            Bounded<OSErr>(c.what, std::chrono::seconds(60), [spec] { return PlaySound(&spec); });
        EXPECT_NE(err, noErr);
        ExpectRecovered();
    }
}

}  // namespace
