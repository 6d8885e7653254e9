// Allocations that fail, through the program's own routines on the real toolbox. The heap has
// a limit (VORLANE_HEAP_LIMIT); a ballast block leaves exactly N bytes free, and N is swept
// from nothing to enough, so that each allocation of the playback (the descriptions, the
// decompression copy, each output buffer, the source block, the import handle) and of the
// open-documents handler (each file's FSSpec block) fails in turn. Every failing call
// must return memFullErr and leave the heap as it found it; the next call, with room, plays.
#include <gtest/gtest.h>

#include "SampleFiles.h"
#include "apple_events/AppleEvents.h"
#include "process/Processes.h"

using namespace hardening;

OSErr HandleODoc(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);

namespace {

constexpr uint64_t kHeapLimit = 2u << 20;
const bool kLimitSet = [] {
    setenv("VORLANE_HEAP_LIMIT", "2M", 1);
    return true;
}();

// Leaves exactly `leave` bytes of the heap free while it lives.
class Ballast {
  public:
    explicit Ballast(uint64_t leave) {
        uint64_t free = FreeBytes(kHeapLimit);
        if (free > leave)
            block_ = NewPtr(Size(free - leave));
    }
    ~Ballast() {
        if (block_)
            DisposePtr(block_);
    }
    Ballast(const Ballast&) = delete;
    Ballast& operator=(const Ballast&) = delete;

  private:
    Ptr block_ = nullptr;
};

// Free byte counts to try below `enough`: every 8 up to 4 KiB, where the small blocks are,
// then every 256, finer than any of the large ones.
std::vector<uint64_t> Sweep(uint64_t enough) {
    std::vector<uint64_t> out;
    for (uint64_t n = 0; n < std::min<uint64_t>(enough, 4096); n += 8)
        out.push_back(n);
    for (uint64_t n = 4096; n < enough; n += 256)
        out.push_back(n);
    out.push_back(enough - 1);
    return out;
}

// The least free byte count with which call() succeeds, by halving.
uint64_t LeastThatSucceeds(const std::function<OSErr()>& call) {
    uint64_t lo = 0, hi = FreeBytes(kHeapLimit);  // lo fails (or is 0), hi succeeds
    {
        Ballast none(hi);
        if (call() != noErr)
            return 0;
    }
    while (hi - lo > 1) {
        uint64_t mid = lo + (hi - lo) / 2;
        Ballast b(mid);
        (call() == noErr ? hi : lo) = mid;
    }
    return hi;
}

class MemoryPressure : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kLimitSet);
        setenv("VORLANE_UI", "headless", 1);
        setenv("VORLANE_SOUND_OUTPUT", "null,unpaced", 1);
        ASSERT_EQ(EnterMovies(), noErr);
    }

    // Each free byte count below the least that suffices: memFullErr, nothing left behind,
    // and every so often the call with room plays normally.
    void SweepBelow(const std::string& what, const std::function<OSErr()>& call) {
        const uint64_t enough = LeastThatSucceeds(call);
        ASSERT_GT(enough, 0u) << what << " fails even with the whole heap";
        const uint64_t freeAtStart = FreeBytes(kHeapLimit);
        int tried = 0;
        for (uint64_t n : Sweep(enough)) {
            SCOPED_TRACE(what + " with " + std::to_string(n) + " bytes free");
            {
                Ballast b(n);
                ASSERT_EQ(FreeBytes(kHeapLimit), n);
                ASSERT_EQ(call(), memFullErr);
                ASSERT_EQ(FreeBytes(kHeapLimit), n) << "blocks left behind";
            }
            if (++tried % 64 == 0) {
                ASSERT_EQ(call(), noErr) << "the next call, with room";
            }
        }
        EXPECT_EQ(FreeBytes(kHeapLimit), freeAtStart);
        EXPECT_EQ(call(), noErr);
        RecordProperty("least_free_bytes", std::to_string(enough));
    }

    TempDir dir_{"pressure"};
};

TEST_P(MemoryPressure, EachAllocationOfPlaySoundFailsInTurnAndReleasesWhatItTook) {
    const std::string name = GetParam();
    if (name.find("fork") == std::string::npos && name != "snd-file" && !HaveFfmpeg())
        GTEST_SKIP() << "no ffmpeg command";
    SampleKind kind;
    ASSERT_TRUE(MakeKind(name, dir_.path(), kind));
    fs::path file = kind.write(dir_.path(), kind.bytes);
    SweepBelow("PlaySound of " + name, [&] { return PlayBounded(file, "PlaySound of " + name); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoryPressure,
                         ::testing::Values("wav", "m4a", "aifc-ima4", "bare-fork", "snd-file",
                                           "synth-fork", "sd2-fork"),
                         [](const auto& info) { return testsupport::CaseName(info.param); });

// An open-documents event listing two files: the handler's FSSpec block for each, and
// everything PlaySound takes, fail in turn.
TEST_F(MemoryPressure, TheOpenDocumentsHandlerReleasesEachFileSpecBlock) {
    SampleKind kind;
    ASSERT_TRUE(MakeKind("bare-fork", dir_.path(), kind));
    fs::path first = dir_.path() / "one";
    fs::path second = dir_.path() / "two";
    fs::create_directories(first);
    fs::create_directories(second);
    std::vector<FSSpec> specs(2);
    ASSERT_EQ(vorlane::files::SpecFromPath(kind.write(first, kind.bytes).string(), &specs[0]),
              noErr);
    ASSERT_EQ(vorlane::files::SpecFromPath(kind.write(second, kind.bytes).string(), &specs[1]),
              noErr);

    AEDescList list{typeNull, nullptr};
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    for (size_t i = 0; i < specs.size(); ++i)
        ASSERT_EQ(AEPutPtr(&list, SInt32(i + 1), typeFSS, &specs[i], sizeof(FSSpec)), noErr);
    AEAddressDesc self{typeNull, nullptr};
    ProcessSerialNumber psn{0, kCurrentProcess};
    ASSERT_EQ(AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &self), noErr);
    AppleEvent odoc{typeNull, nullptr};
    ASSERT_EQ(AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &self, kAutoGenerateReturnID,
                                 kAnyTransactionID, &odoc),
              noErr);
    ASSERT_EQ(AEPutParamDesc(&odoc, keyDirectObject, &list), noErr);
    AEDisposeDesc(&list);
    AEDisposeDesc(&self);

    SweepBelow("the open-documents handler", [&] {
        AppleEvent reply{typeNull, nullptr};
        return Bounded<OSErr>("HandleODoc", std::chrono::seconds(60),
                              [&] { return HandleODoc(&odoc, &reply, 0); });
    });
    AEDisposeDesc(&odoc);
}

}  // namespace
