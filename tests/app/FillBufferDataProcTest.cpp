// The converter's fill procedure: each call either describes a newly fetched run of samples or
// puts the record into its no-data state and returns false, for good.
#include <vector>

#include "AppTest.h"
#include "TestSupport.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The debugger message: a length byte, then the text.
const std::vector<UInt8> kFetchFailedMessage = [] {
    std::string text = "GetMediaSample - Failed in FillBufferDataProc";
    text.insert(text.begin(), static_cast<char>(text.size()));
    return std::vector<UInt8>(text.begin(), text.end());
}();

class FillBufferDataProcTest : public AppTest {
  protected:
    SCFillBufferData record;
    Handle source = nullptr;

    void SetUp() override {
        AppTest::SetUp();
        std::memset(&record, 0, sizeof record);
        source = NewHandle(8192);
        HLock(source);
        record.hSource = source;
        record.sourceMedia = reinterpret_cast<Media>(d.Make<vldouble::Double::MediaObj>("media"));
        record.maxBufferSize = 8192;
        record.isThereMoreSource = true;
        record.compData.desc.buffer = reinterpret_cast<Byte*>(*source);
        // Left from an earlier fetch: the no-data state must clear them.
        record.compData.desc.sampleCount = 77;
        record.compData.bufferSize = 77;
        record.compData.commonFrameSize = 77;
        d.log.clear();
    }

    void TearDown() override {
        DisposeHandle(source);
        AppTest::TearDown();
    }

    // Calls the procedure as the converter does; the pointer it sets must be the record's.
    Boolean Pull() {
        SoundComponentDataPtr data = nullptr;
        Boolean more = SoundConverterFillBufferDataProc(&data, &record);
        EXPECT_EQ(data, &record.compData.desc);
        return more;
    }

    void ExpectNoData() {
        EXPECT_FALSE(record.isThereMoreSource);
        EXPECT_EQ(Read(record.compData.desc.buffer), nullptr);
        EXPECT_EQ(Read(record.compData.desc.sampleCount), 0);
        EXPECT_EQ(Read(record.compData.bufferSize), 0);
        EXPECT_EQ(Read(record.compData.commonFrameSize), 0);
    }
};

struct EndCase {
    const char* situation;
    TimeValue duration;
    TimeValue start;
    std::vector<vldouble::SampleRun> runs;  // empty: no fetch may happen
    bool message;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.situation;
}

const EndCase kEndCases[] = {
    {"media of duration 0", 0, 0, {}, false},
    {"start at the duration", 1000, 1000, {}, false},
    {"start past the duration", 1000, 1200, {}, false},
    {"fetch fails with bytes", 1000, 10, {{paramErr, 100, 0, 0, 0}}, true},
    {"fetch fails without bytes", 1000, 10, {{paramErr, 0, 0, 0, 0}}, false},
    {"fetch succeeds with no bytes", 1000, 10, {{noErr, 0, 10, 1, 0}}, false},
};

class FillBufferDataProcEndTest : public FillBufferDataProcTest,
                                  public ::testing::WithParamInterface<EndCase> {};

TEST_P(FillBufferDataProcEndTest, EndsTheSourceForGood) {
    const EndCase& c = GetParam();
    record.sourceDuration = c.duration;
    record.getMediaAtThisTime = c.start;
    d.config.sampleRuns.assign(c.runs.begin(), c.runs.end());

    EXPECT_FALSE(Pull());
    ExpectNoData();
    EXPECT_EQ(Read(record.getMediaAtThisTime), c.start);
    EXPECT_EQ(d.Count("GetMediaSample"), static_cast<int>(c.runs.size()));
    if (c.message) {
        EXPECT_THAT(d.debugMessages, ElementsAre(kFetchFailedMessage));
    } else {
        EXPECT_THAT(d.debugMessages, IsEmpty());
    }

    // Once false, always false: no further fetch, no further message.
    d.log.clear();
    d.config.sampleRuns = {{noErr, 400, c.start, 1, 100}};
    EXPECT_FALSE(Pull());
    EXPECT_FALSE(Pull());
    ExpectNoData();
    EXPECT_EQ(d.Count("GetMediaSample"), 0);
    EXPECT_EQ(d.debugMessages.size(), c.message ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Situations, FillBufferDataProcEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) {
                             return testsupport::CaseName(info.param.situation);
                         });

struct FetchCase {
    const char* situation;
    bool vbr;
    TimeValue start;
    vldouble::SampleRun run;
    TimeValue nextTime;
    SInt32 sampleCount;
    SInt32 commonFrameSize;
};

void PrintTo(const FetchCase& c, std::ostream* os) {
    *os << c.situation;
}

const FetchCase kFetchCases[] = {
    {"uncompressed run", false, 0, {noErr, 4096, 0, 1, 1024}, 1024, 1024, 77},
    {"variable rate: average frame size", true, 0, {noErr, 4180, 0, 1024, 10}, 10240, 10240, 418},
    {"variable rate: truncated average", true, 2048, {noErr, 1001, 2048, 1024, 2}, 4096, 2048, 500},
    // The next fetch follows the returned samples, from the time the toolbox reports.
    {"run starting before the asked time", false, 1000, {noErr, 240, 900, 2, 60}, 1020, 120, 77},
    // Bytes without samples: no average to take.
    {"variable rate: bytes without samples", true, 500, {noErr, 64, 500, 1, 0}, 500, 0, 0},
};

class FillBufferDataProcFetchTest : public FillBufferDataProcTest,
                                    public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FillBufferDataProcFetchTest, DescribesTheFetchedRun) {
    const FetchCase& c = GetParam();
    record.isSourceVBR = c.vbr;
    record.sourceDuration = 1'000'000;
    record.getMediaAtThisTime = c.start;
    d.config.sampleRuns = {c.run};

    EXPECT_TRUE(Pull());

    EXPECT_TRUE(record.isThereMoreSource);
    EXPECT_EQ(Read(record.getMediaAtThisTime), c.nextTime);
    EXPECT_EQ(Read(record.compData.desc.sampleCount), c.sampleCount);
    EXPECT_EQ(Read(record.compData.bufferSize), c.run.bytes);
    // A source that is not variable-rate keeps whatever frame size the record held.
    EXPECT_EQ(Read(record.compData.commonFrameSize), c.commonFrameSize);
    EXPECT_EQ(Read(record.compData.desc.buffer), reinterpret_cast<Byte*>(*source));
    EXPECT_THAT(d.debugMessages, IsEmpty());
    EXPECT_THAT(d.Texts({"GetMediaSample"}),
                ElementsAre(::testing::StartsWith("GetMediaSample(media1, h1, 8192, &, " +
                                                  std::to_string(c.start) +
                                                  ", &, &, nil, nil, 0, &, nil)")));
}

INSTANTIATE_TEST_SUITE_P(Runs, FillBufferDataProcFetchTest, ::testing::ValuesIn(kFetchCases),
                         [](const auto& info) {
                             return testsupport::CaseName(info.param.situation);
                         });

// Run after run until the media's end, which the call after the last run finds without a fetch.
TEST_F(FillBufferDataProcTest, ReadsRunsUpToTheDuration) {
    record.sourceDuration = 5000;
    d.config.mediaDuration = 5000;  // runs of at most 2048 samples of 4 bytes
    std::vector<SInt32> counts;
    while (Pull()) {
        counts.push_back(record.compData.desc.sampleCount);
    }
    EXPECT_THAT(counts, ElementsAre(2048, 2048, 904));
    EXPECT_EQ(Read(record.getMediaAtThisTime), 5000);
    EXPECT_EQ(d.Count("GetMediaSample"), 3);
    ExpectNoData();
}

}  // namespace
