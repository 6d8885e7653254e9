// The fork reader opens only regular files: whatever took the file's place since the carriers
// looked at it (a FIFO, a folder, nothing) is refused at once, never waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "movies/ForkReader.h"

namespace fs = std::filesystem;
using vorlane::movies::ForkReader;

namespace {

// Opens ForkReader on paths in a scratch folder and checks which ones it refuses, with what error,
// and that it reads nothing outside its range. RangeOf fills in the source by hand, so a test can
// pass a path that leads to no regular file.
class ForkReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::path base = fs::path(VORLANE_BINARY_DIR) / "test-tmp";
        fs::create_directories(base);
        std::string tmpl = (base / "forkreader-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable string; only its result is kept as
        // dir_.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

vorlane::files::ForkSource RangeOf(const fs::path& path, uint64_t offset, uint64_t length) {
    vorlane::files::ForkSource source;
    source.path = path.string();
    source.offset = offset;
    source.length = length;
    return source;
}

TEST_F(ForkReaderTest, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
    const fs::path fifo = dir_ / "a.aiff";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a FIFO for reading waits until a writer comes, so the call runs on a thread
    // of its own and the test can give up on it.
    auto opened = std::async(std::launch::async, [&] {
        OSErr err = noErr;
        auto reader = ForkReader::Open(RangeOf(fifo, 0, 4096), &err);
        return std::make_pair(reader != nullptr, err);
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the blocked open so that the test ends, then fail.
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The thread uses fifo by reference, so it has to finish before the test returns.
        opened.wait();
        if (writer >= 0)
            close(writer);
        FAIL() << "opening a FIFO blocked";
    }
    auto [gotReader, err] = opened.get();
    EXPECT_FALSE(gotReader);
    EXPECT_EQ(err, fnfErr);
}

TEST_F(ForkReaderTest, ReadsItsRangeAndRefusesWhatIsNotAFile) {
    const fs::path file = dir_ / "a.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    fs::create_directory(dir_ / "folder");
    struct Case {
        const char* name;
        fs::path path;
        OSErr err;
    };
    const Case refused[] = {
        {"missing", dir_ / "missing.bin", fnfErr},
        {"folder", dir_ / "folder", notAFileErr},
        {"below a file", file / "x", fnfErr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        OSErr err = noErr;
        EXPECT_EQ(ForkReader::Open(RangeOf(c.path, 0, 4), &err), nullptr);
        EXPECT_EQ(err, c.err);
    }

    OSErr err = noErr;
    // Bytes 6 to 9 of the ten are left, so the size is 4 instead of 100.
    auto reader = ForkReader::Open(RangeOf(file, 6, 100), &err);  // clipped to the file's end
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->size(), 4u);
    char got[4] = {};
    ASSERT_TRUE(reader->Read(0, got, 4));
    EXPECT_EQ(std::string(got, 4), "6789");
    // Four bytes from offset 1 would end at 5, past the size of 4; the read fails instead of
    // returning three bytes.
    EXPECT_FALSE(reader->Read(1, got, 4));
}

}  // namespace
