// Playing one file: the set-up of the converter and the channel, the two alternating buffers
// and the semaphore that hands each back, the tail, stopping by the mouse, failures at each
// step, and the release of everything on every path.
#include <functional>
#include <vector>

#include "AppTest.h"
#include "TestSupport.h"

extern MPSemaphoreID gBufferDoneSignalID;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

const std::vector<std::string_view> kReleaseCalls{"DisposePtr",
                                                  "DisposeHandle",
                                                  "SoundConverterClose",
                                                  "DisposeMovie",
                                                  "DisposeSndCallBackUPP",
                                                  "MPDeleteSemaphore",
                                                  "SndDisposeChannel",
                                                  "DisposeSoundConverterFillBufferDataUPP"};

const std::vector<UInt8> kWave{0, 0, 0, 12, 'f', 'r', 'm', 'a', 'i', 'm', 'a', '4'};

class PlaySoundTest : public AppTest {
  protected:
    FSSpec spec = Spec("song");

    void SetUp() override {
        AppTest::SetUp();
        d.config.files["song"] = {VL_FOURCC('W', 'A', 'V', 'E')};
        d.config.description = Description(k16BitLittleEndianFormat, 2, 16, 44100);
        d.config.mediaDuration = 10'000'000;
    }

    // One conversion per entry, each yielding that many frames; all but the last leave data
    // over in the converter.
    void Conversions(std::vector<UInt32> frames) {
        for (size_t i = 0; i < frames.size(); ++i) {
            UInt32 flags = i + 1 < frames.size() ? kSoundConverterHasLeftOverData : 0;
            d.config.conversions.push_back({noErr, 1, frames[i], frames[i] * 4, flags});
        }
    }

    // "buffer:what wrote it:frames" for each sound the channel played, in order.
    std::vector<std::string> Played() const {
        std::vector<std::string> played;
        for (const auto& p : d.played) {
            played.push_back(p.buffer + ":" + p.content + ":" + std::to_string(p.numFrames));
        }
        return played;
    }

    std::vector<std::string> WaitResults() const {
        std::vector<std::string> results;
        for (const auto& call : d.log) {
            if (call.name == "MPWaitOnSemaphore") {
                results.push_back(call.result);
            }
        }
        return results;
    }
};

// The whole of a playback shorter than one buffer, call by call.
TEST_F(PlaySoundTest, PlaysAShortSoundAndReleasesEverything) {
    d.config.waveExtension = kWave;
    d.config.mediaDuration = 3000;
    d.config.conversions = {{noErr, 2, 3000, 12000, 0}};
    d.config.endFrames = 120;

    EXPECT_EQ(PlaySound(&spec), noErr);

    const std::string in =
        "{flags=0 'sowt' ch=2 bits=16 rate=0xAC440000 count=0 buffer=nil reserved=0}";
    const std::string out =
        "{flags=0 'NONE' ch=2 bits=16 rate=0xAC440000 count=0 buffer=nil reserved=0}";
    EXPECT_THAT(
        d.Texts(),
        ElementsAreArray(std::vector<std::string>{
            // The source (movie file) and its format.
            "FSpGetFInfo(spec:song, &) -> 'WAVE'", "OpenMovieFile(spec:song, &, 1) -> 1000",
            "NewMovieFromFile(&, 1000, &0, nil, 1, &) -> movie1", "CloseMovieFile(1000)",
            "GetMovieIndTrackType(movie1, 1, 'soun', 1) -> track1",
            "GetTrackMedia(track1) -> media1", "NewHandle(0) -> h1",
            "GetMediaSampleDescription(media1, 1, h1)", "GetMoviesError() -> 0",
            "NewHandle(0) -> h2", "GetSoundDescriptionExtension(h1, &h2, 'wave') -> h2",
            "GetHandleSize(h2) -> 12", "HLock(h2)", "NewPtr(12) -> p1", "MemError() -> 0",
            "BlockMoveData(*h2, p1, 12)", "HUnlock(h2)", "DisposeHandle(h2)", "DisposeHandle(h1)",
            // The converter, from the source format to uncompressed sound of the same shape.
            "SoundConverterOpen(" + in + ", " + out + ", &) -> conv1",
            "SoundConverterSetInfo(conv1, 'cvbr', 0x1)", "SoundConverterSetInfo(conv1, 'wave', p1)",
            "DisposePtr(p1)", "NewPtr(65536) -> p2", "MemError() -> 0", "NewPtr(65536) -> p3",
            "MemError() -> 0", "SoundConverterBeginConversion(conv1)",
            "BlockMoveData(addr, addr, " + std::to_string(sizeof(ScheduledSoundHeader)) + ")",
            "GetMediaDuration(media1) -> 3000",
            // The source block, moved high and locked.
            "NewHandle(360800) -> h3", "MemError() -> 0", "MoveHHi(h3)", "HLock(h3)",
            // The semaphore and the channel.
            "MPCreateSemaphore(1, 1, &) -> sem1", "NewSndCallBackUPP(MySoundCallBackFunction)",
            "SndNewChannel(&nil, 5, 0, MySoundCallBackFunction) -> chan1",
            "NewSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataProc)",
            // One conversion, pulling the whole source and then hearing that none remains.
            "Button() -> up",
            "SoundConverterFillBuffer(conv1, SoundConverterFillBufferDataProc, addr, p2, 65536, "
            "&, &, &) -> out1 frames=3000 flags=0",
            ".FillProc(addr) -> true count=3000 bytes=12000",
            "GetMediaSample(media1, h3, 360800, &, 0, &, &, nil, nil, 0, &, nil) -> 12000 bytes "
            "at 0, 3000 x 1",
            ".FillProc(addr) -> false count=0 bytes=0",
            "SndDoCommand(chan1, 52, 0, header1, 1) -> p2 frames=3000 out1",
            "MPWaitOnSemaphore(sem1, 2147483647) -> initial count",
            // The tail goes into the other buffer.
            "SoundConverterEndConversion(conv1, p3, &, &) -> frames=120",
            "SndDoCommand(chan1, 52, 0, header2, 1) -> p3 frames=120 end",
            "DisposeSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataProc)",
            // The channel plays what it holds before it goes.
            "SndDisposeChannel(chan1, 0)", ".Played(p2, 3000, out1)", "MPSignalSemaphore(sem1)",
            ".Played(p3, 120, end)", "MPSignalSemaphore(sem1) -> at maximum",
            "DisposeSndCallBackUPP(MySoundCallBackFunction)", "MPDeleteSemaphore(sem1)",
            "DisposeHandle(h3)", "SoundConverterClose(conv1)", "DisposePtr(p2)", "DisposePtr(p3)",
            "DisposeMovie(movie1)"}));
    EXPECT_THAT(d.infoValues, ElementsAre(kWave));
    EXPECT_THAT(d.Leaks(), IsEmpty());

    // Both headers describe uncompressed sound of the source's shape in their own buffer.
    ASSERT_EQ(d.queued.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const ScheduledSoundHeader& h = d.queued[i].snapshot;
        EXPECT_EQ(d.Name(h.u.cmpHeader.samplePtr), i == 0 ? "p2" : "p3");
        EXPECT_EQ(Read(h.u.cmpHeader.numChannels), 2u);
        EXPECT_EQ(Read(h.u.cmpHeader.sampleRate), 44100u << 16);
        EXPECT_EQ(Read(h.u.cmpHeader.loopStart), 0u);
        EXPECT_EQ(Read(h.u.cmpHeader.loopEnd), 0u);
        EXPECT_EQ(Read(h.u.cmpHeader.encode), cmpSH);
        EXPECT_EQ(Read(h.u.cmpHeader.baseFrequency), kMiddleC);
        EXPECT_EQ(Read(h.u.cmpHeader.markerChunk), nullptr);
        EXPECT_EQ(Read(h.u.cmpHeader.format), kSoundNotCompressed);
        EXPECT_EQ(Read(h.u.cmpHeader.futureUse2), 0u);
        EXPECT_EQ(Read(h.u.cmpHeader.stateVars), nullptr);
        EXPECT_EQ(Read(h.u.cmpHeader.leftOverSamples), nullptr);
        EXPECT_EQ(Read(h.u.cmpHeader.compressionID), fixedCompression);
        EXPECT_EQ(Read(h.u.cmpHeader.packetSize), 0);
        EXPECT_EQ(Read(h.u.cmpHeader.snthID), 0);
        EXPECT_EQ(Read(h.u.cmpHeader.sampleSize), 16);
        EXPECT_EQ(Read(h.u.cmpHeader.sampleArea[0]), 0);
        EXPECT_EQ(Read(h.flags), kScheduledSoundDoCallBack);
        EXPECT_EQ(Read(h.callBackParam1), 0);
        EXPECT_EQ(Read(h.callBackParam2), 0);
    }
}

struct SourceCase {
    SoundDescription description;
    const char* sourceBlock;  // the NewHandle call of the source block
    SInt32 extendedFlags;
    SInt32 commonFrameSize;  // after a fetch of samples of 4 bytes each
};

// gtest prints the case as its format instead of dumping its bytes (the packed description's
// fields read by value).
void PrintTo(const SourceCase& c, std::ostream* os) {
    const OSType format = Read(c.description.dataFormat);
    *os << '\'';
    for (int shift = 24; shift >= 0; shift -= 8) {
        *os << static_cast<char>((format >> shift) & 0xFF);
    }
    *os << "' " << Read(c.description.numChannels) << "ch " << Read(c.description.sampleSize)
        << "-bit " << (Read(c.description.sampleRate) >> 16) << " Hz";
}

class PlaySoundSourceTest : public PlaySoundTest,
                            public ::testing::WithParamInterface<SourceCase> {};

// The source block holds a second of source and more; the converter learns that the record is
// extended, how large it is, and which of its counts to trust.
TEST_P(PlaySoundSourceTest, DescribesTheSourceToTheConverter) {
    const SourceCase& c = GetParam();
    d.config.description = c.description;
    d.config.mediaDuration = 100;
    Conversions({100});

    EXPECT_EQ(PlaySound(&spec), noErr);

    EXPECT_THAT(d.Texts({"NewHandle"}), ::testing::Contains(c.sourceBlock));
    ASSERT_FALSE(d.pulls.empty());
    const ExtendedSoundComponentData& data = d.pulls[0].data;
    EXPECT_EQ(Read(data.desc.flags), kExtendedSoundData);
    EXPECT_EQ(Read(data.desc.format), c.description.dataFormat);
    EXPECT_EQ(Read(data.desc.numChannels), c.description.numChannels);
    EXPECT_EQ(Read(data.desc.sampleSize), c.description.sampleSize);
    EXPECT_EQ(Read(data.desc.sampleRate), c.description.sampleRate);
    EXPECT_EQ(d.Name(data.desc.buffer), "*h3");
    EXPECT_EQ(Read(data.desc.sampleCount), 100);
    EXPECT_EQ(Read(data.recordSize), static_cast<SInt32>(sizeof(ExtendedSoundComponentData)));
    EXPECT_EQ(Read(data.extendedFlags), c.extendedFlags);
    EXPECT_EQ(Read(data.bufferSize), 400);
    EXPECT_EQ(Read(data.commonFrameSize), c.commonFrameSize);
    EXPECT_EQ(Read(data.frameCount), 0);
    EXPECT_EQ(Read(data.extensionsPtr), nullptr);
    EXPECT_EQ(Read(data.bufferFlags), 0u);
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PlaySoundSourceTest,
    ::testing::Values(
        SourceCase{AppTest::Description(k16BitLittleEndianFormat, 2, 16, 44100),
                   "NewHandle(360800) -> h3", 3, 0},
        SourceCase{AppTest::Description(k8BitOffsetBinaryFormat, 1, 8, 8000),
                   "NewHandle(36000) -> h3", 3, 0},
        SourceCase{AppTest::Description(kIMACompression, 1, 16, 22050, fixedCompression),
                   "NewHandle(92200) -> h3", 3, 0},
        SourceCase{AppTest::Description(kMPEG4AudioFormat, 2, 16, 48000, variableCompression),
                   "NewHandle(392000) -> h3", 11, 4}));

// A description without decompression parameters still gets the "wave" call, with none, and a
// converter that takes no such parameters is no failure.
TEST_F(PlaySoundTest, TreatsAnUnknownInfoTypeForTheParametersAsSuccess) {
    d.Fail("SoundConverterSetInfo", siUnknownInfoType, 2);  // the second call is "wave"
    Conversions({500});

    EXPECT_EQ(PlaySound(&spec), noErr);

    EXPECT_THAT(d.Texts({"SoundConverterSetInfo"}),
                ElementsAre("SoundConverterSetInfo(conv1, 'cvbr', 0x1)",
                            "SoundConverterSetInfo(conv1, 'wave', nil) -> fails -231"));
    EXPECT_THAT(Played(), ElementsAre("p1:out1:500"));
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

TEST_F(PlaySoundTest, CallbackSignalsTheBufferDoneSemaphore) {
    MPCreateSemaphore(1, 0, &gBufferDoneSignalID);
    d.log.clear();
    SndCommand cmd{callBackCmd, 0, 0};

    MySoundCallBackFunction(nullptr, &cmd);

    EXPECT_THAT(d.Texts(), ElementsAre("MPSignalSemaphore(sem1)"));
    MPDeleteSemaphore(gBufferDoneSignalID);
}

struct SetupFailure {
    const char* step;
    std::function<void(vldouble::Double&)> arrange;
    OSErr result;
    std::vector<std::string> releases;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const SetupFailure& c, std::ostream* os) {
    *os << c.step;
}

// With decompression parameters: the description handle is h1, the extension h2, their copy
// p1, the output buffers p2 and p3, the source block h3.
const std::vector<std::string> kDescriptionReleases{"DisposeHandle(h2)", "DisposeHandle(h1)"};

std::vector<std::string> Then(std::vector<std::string> first, std::vector<std::string> more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

const SetupFailure kSetupFailures[] = {
    {"file missing", [](auto& d) { d.config.files.clear(); }, fnfErr, {}},
    {"no sound track",
     [](auto& d) {
         d.config.movieTracks = {{VideoMediaType, true}};
     },
     invalidTrack,
     {"DisposeMovie(movie1)"}},
    {"description not readable",
     [](auto& d) { d.Fail("GetMediaSampleDescription", noMediaHandler); },
     noMediaHandler,
     {"DisposeHandle(h1)", "DisposeMovie(movie1)"}},
    {"parameters not copied", [](auto& d) { d.Fail("NewPtr", memFullErr, 1); }, memFullErr,
     Then(kDescriptionReleases, {"DisposeMovie(movie1)"})},
    {"converter not opened", [](auto& d) { d.Fail("SoundConverterOpen", siInvalidCompression); },
     siInvalidCompression, Then(kDescriptionReleases, {"DisposePtr(p1)", "DisposeMovie(movie1)"})},
    {"parameters refused", [](auto& d) { d.Fail("SoundConverterSetInfo", badFormat, 2); },
     badFormat,
     Then(kDescriptionReleases,
          {"DisposePtr(p1)", "SoundConverterClose(conv1)", "DisposeMovie(movie1)"})},
    {"first output buffer", [](auto& d) { d.Fail("NewPtr", memFullErr, 2); }, memFullErr,
     Then(kDescriptionReleases,
          {"DisposePtr(p1)", "SoundConverterClose(conv1)", "DisposeMovie(movie1)"})},
    {"second output buffer", [](auto& d) { d.Fail("NewPtr", memFullErr, 3); }, memFullErr,
     Then(kDescriptionReleases, {"DisposePtr(p1)", "SoundConverterClose(conv1)", "DisposePtr(p2)",
                                 "DisposeMovie(movie1)"})},
    {"conversion not begun", [](auto& d) { d.Fail("SoundConverterBeginConversion", paramErr); },
     paramErr,
     Then(kDescriptionReleases, {"DisposePtr(p1)", "SoundConverterClose(conv1)", "DisposePtr(p2)",
                                 "DisposePtr(p3)", "DisposeMovie(movie1)"})},
    {"source block", [](auto& d) { d.Fail("NewHandle", memFullErr, 3); }, memFullErr,
     Then(kDescriptionReleases, {"DisposePtr(p1)", "SoundConverterClose(conv1)", "DisposePtr(p2)",
                                 "DisposePtr(p3)", "DisposeMovie(movie1)"})},
    // Without a semaphore no completion could be awaited: no channel is made.
    {"semaphore", [](auto& d) { d.Fail("MPCreateSemaphore", kMPInsufficientResourcesErr); },
     static_cast<OSErr>(kMPInsufficientResourcesErr),
     Then(kDescriptionReleases,
          {"DisposePtr(p1)", "DisposeHandle(h3)", "SoundConverterClose(conv1)", "DisposePtr(p2)",
           "DisposePtr(p3)", "DisposeMovie(movie1)"})},
    {"channel", [](auto& d) { d.Fail("SndNewChannel", notEnoughHardwareErr); },
     notEnoughHardwareErr,
     Then(kDescriptionReleases,
          {"DisposePtr(p1)", "DisposeSndCallBackUPP(MySoundCallBackFunction)",
           "MPDeleteSemaphore(sem1)", "DisposeHandle(h3)", "SoundConverterClose(conv1)",
           "DisposePtr(p2)", "DisposePtr(p3)", "DisposeMovie(movie1)"})},
    // An imported file: h1 holds its sound, h2 was the data reference; the movie goes before
    // the handle it reads from.
    {"converter not opened for an imported file",
     [](auto& d) {
         d.config.files["song"] = {kQTFileTypeSystemSevenSound};
         d.Fail("SoundConverterOpen", siInvalidCompression);
     },
     siInvalidCompression,
     {"DisposeHandle(h2)", "DisposeHandle(h4)", "DisposeHandle(h3)", "DisposePtr(p1)",
      "DisposeMovie(movie1)", "DisposeHandle(h1)"}},
};

class PlaySoundSetupTest : public PlaySoundTest,
                           public ::testing::WithParamInterface<SetupFailure> {};

TEST_P(PlaySoundSetupTest, ReleasesWhatWasAcquiredAndQueuesNothing) {
    const SetupFailure& c = GetParam();
    d.config.waveExtension = kWave;
    Conversions({100});
    c.arrange(d);

    EXPECT_EQ(PlaySound(&spec), c.result);

    EXPECT_THAT(d.Texts(kReleaseCalls), ElementsAreArray(c.releases));
    EXPECT_EQ(d.Count("SoundConverterFillBuffer"), 0);
    EXPECT_EQ(d.Count("SndDoCommand"), 0);
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Steps, PlaySoundSetupTest, ::testing::ValuesIn(kSetupFailures),
                         [](const auto& info) { return testsupport::CaseName(info.param.step); });

// A long sound: the buffers alternate, each is refilled only after the wait that took its
// completion, never more than two are queued, and the tail follows the last buffer.
TEST_F(PlaySoundTest, AlternatesTheBuffersUnderTheSemaphore) {
    Conversions({1001, 1002, 1003, 1004, 1005, 1006});
    d.config.endFrames = 77;

    EXPECT_EQ(PlaySound(&spec), noErr);

    EXPECT_THAT(Played(), ElementsAre("p1:out1:1001", "p2:out2:1002", "p1:out3:1003",
                                      "p2:out4:1004", "p1:out5:1005", "p2:out6:1006", "p1:end:77"));
    EXPECT_THAT(WaitResults(),
                ElementsAre("initial count", "completion of p1", "completion of p2",
                            "completion of p1", "completion of p2", "completion of p1"));
    EXPECT_LE(d.maxQueueDepth, 2u);
    // The mouse is not asked about once the converter has nothing left.
    EXPECT_EQ(d.Count("Button"), 6);
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

struct StopCase {
    const char* situation;
    std::vector<Boolean> buttons;
    std::vector<UInt32> conversions;  // as scripted; fewer may run
    UInt32 endFrames;
    std::vector<std::string> played;
    const char* tailBuffer;  // where the converter's remainder goes
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.situation;
}

const StopCase kStopCases[] = {
    {"shorter than a buffer, no tail", {}, {700}, 0, {"p1:out1:700"}, "p2"},
    {"shorter than a buffer, with a tail", {}, {700}, 50, {"p1:out1:700", "p2:end:50"}, "p2"},
    {"mouse down at the start, no tail", {true}, {700, 700}, 0, {}, "p1"},
    {"mouse down at the start, with a tail", {true}, {700, 700}, 50, {"p1:end:50"}, "p1"},
    {"mouse down during playback",
     {false, false, true},
     {700, 701, 702, 703},
     50,
     {"p1:out1:700", "p2:out2:701", "p1:end:50"},
     "p1"},
    {"mouse down during playback, odd count",
     {false, false, false, true},
     {700, 701, 702, 703},
     0,
     {"p1:out1:700", "p2:out2:701", "p1:out3:702"},
     "p2"},
};

class PlaySoundStopTest : public PlaySoundTest, public ::testing::WithParamInterface<StopCase> {};

// Playback ends at the converter's end or the mouse; what was queued still plays, and the
// remainder goes into the buffer that holds no queued audio.
TEST_P(PlaySoundStopTest, PlaysWhatWasQueuedAndTheTail) {
    const StopCase& c = GetParam();
    d.config.buttons.assign(c.buttons.begin(), c.buttons.end());
    Conversions(c.conversions);
    d.config.endFrames = c.endFrames;

    EXPECT_EQ(PlaySound(&spec), noErr);

    EXPECT_THAT(Played(), ElementsAreArray(c.played));
    EXPECT_THAT(d.Texts({"SoundConverterEndConversion"}),
                ElementsAre("SoundConverterEndConversion(conv1, " + std::string(c.tailBuffer) +
                            ", &, &) -> frames=" + std::to_string(c.endFrames)));
    // Everything queued has played before the channel, and then PlaySound, is done.
    EXPECT_EQ(d.played.size(), d.queued.size());
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Stops, PlaySoundStopTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) {
                             return testsupport::CaseName(info.param.situation);
                         });

struct MidFailure {
    const char* situation;
    std::function<void(vldouble::Double&)> arrange;
    OSErr result;
    std::vector<std::string> played;
    std::vector<std::string> endConversion;
};

void PrintTo(const MidFailure& c, std::ostream* os) {
    *os << c.situation;
}

const MidFailure kMidFailures[] = {
    // No tail after a failed conversion, and the channel's disposal decides the result.
    {"conversion fails",
     [](auto& d) { d.Fail("SoundConverterFillBuffer", badFormat, 3); },
     noErr,
     {"p1:out1:900", "p2:out2:901"},
     {"SoundConverterEndConversion(conv1, p1, &, &) -> frames=50"}},
    {"conversion fails, channel disposal fails",
     [](auto& d) {
         d.Fail("SoundConverterFillBuffer", badFormat, 3);
         d.Fail("SndDisposeChannel", badChannel);
     },
     badChannel,
     {"p1:out1:900", "p2:out2:901"},
     {"SoundConverterEndConversion(conv1, p1, &, &) -> frames=50"}},
    // A wait that fails awaits nothing: no buffer is written again, not even for the tail.
    {"wait fails",
     [](auto& d) { d.Fail("MPWaitOnSemaphore", kMPDeletedErr, 2); },
     noErr,
     {"p1:out1:900", "p2:out2:901"},
     {}},
    // A remainder that could not be had is not played.
    {"end of conversion fails",
     [](auto& d) { d.Fail("SoundConverterEndConversion", badFormat); },
     noErr,
     {"p1:out1:900", "p2:out2:901", "p1:out3:902", "p2:out4:903"},
     {"SoundConverterEndConversion(conv1, p1, &, &) -> fails -206"}},
};

class PlaySoundMidFailureTest : public PlaySoundTest,
                                public ::testing::WithParamInterface<MidFailure> {};

TEST_P(PlaySoundMidFailureTest, StopsAfterTheQueuedAudio) {
    const MidFailure& c = GetParam();
    Conversions({900, 901, 902, 903});
    d.config.endFrames = 50;
    c.arrange(d);

    EXPECT_EQ(PlaySound(&spec), c.result);

    EXPECT_THAT(Played(), ElementsAreArray(c.played));
    EXPECT_THAT(d.Texts({"SoundConverterEndConversion"}), ElementsAreArray(c.endConversion));
    EXPECT_LE(d.maxQueueDepth, 2u);
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Failures, PlaySoundMidFailureTest, ::testing::ValuesIn(kMidFailures),
                         [](const auto& info) {
                             return testsupport::CaseName(info.param.situation);
                         });

// A fetch that fails inside a conversion ends the source; playback ends through the converter
// reporting that nothing is left, and the failure does not surface.
TEST_F(PlaySoundTest, EndsThroughTheConverterWhenTheSourceFails) {
    d.config.sampleRuns = {{noErr, 4000, 0, 1, 1000}, {ioErr, 0, 0, 0, 0}};
    d.config.conversions = {{noErr, 1, 1000, 4000, kSoundConverterHasLeftOverData},
                            {noErr, 3, 0, 0, 0}};

    EXPECT_EQ(PlaySound(&spec), noErr);

    EXPECT_EQ(d.Count("GetMediaSample"), 2);
    EXPECT_THAT(d.pulls.back().more, false);
    EXPECT_THAT(Played(), ElementsAre("p1:out1:1000", "p2:out2:0"));
    EXPECT_THAT(d.Leaks(), IsEmpty());
}

}  // namespace
