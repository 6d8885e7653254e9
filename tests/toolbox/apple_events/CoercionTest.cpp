// Coercion of file URLs and paths to file specs, and of single descriptors to lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "apple_events/AEPlatform.h"
#include "apple_events/AppleEvents.h"
#include "files/FilePaths.h"

namespace fs = std::filesystem;

namespace {

// Copies a field out of a packed record: gtest binds references, which such fields cannot take.
template <typename T>
T Value(T field) {
    return field;
}

// Each test gets a fresh folder with one file whose path needs percent-encoding in a URL: spaces,
// a non-ASCII letter and a "#".
class Coercion : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("vl-ae-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "with space");
        // The two escaped bytes are one letter in UTF-8, which a URL spells %C3%A9. An unencoded
        // "#" would begin a URL fragment.
        file_ = (dir_ / "with space" / "caf\xC3\xA9 #1.wav").string();
        std::ofstream(file_) << "x";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The path the typeFSS coercion of (type, text) names, or the error.
    static std::string PathOf(DescType type, const std::string& text, OSErr* err) {
        AEDesc fss;
        *err = AECoercePtr(type, text.data(), static_cast<Size>(text.size()), typeFSS, &fss);
        if (*err) {
            // A failed coercion must leave the null descriptor, so there is nothing to dispose of
            // on this path.
            EXPECT_EQ(Value(fss.descriptorType), typeNull);
            return {};
        }
        EXPECT_EQ(Value(fss.descriptorType), typeFSS);
        FSSpec spec{};
        // An FSSpec is 2 bytes of volume, 4 of folder and 64 of name, 70 in all with no padding.
        EXPECT_EQ(AEGetDescDataSize(&fss), 70);
        AEGetDescData(&fss, &spec, sizeof spec);
        AEDisposeDesc(&fss);
        // The fallback text equals none of the expected paths, so a spec that cannot be turned
        // back shows up as a mismatch.
        return vorlane::files::PathFromSpec(spec).value_or("(unknown)");
    }

    fs::path dir_;
    std::string file_;
};

TEST_F(Coercion, FileURLsAndPathsBecomeFileSpecs) {
    const std::string encodedDir = vorlane::ae::FileURLFromPath(dir_.string());
    const struct {
        DescType type;
        std::string text;
    } cases[] = {
        {typeFileURL, encodedDir + "/with%20space/caf%C3%A9%20%231.wav"},
        {typeFileURL,
         "file://localhost" + encodedDir.substr(7) + "/with%20space/caf%c3%a9%20%231.wav"},
        {typeFileURL, "FILE://" + encodedDir.substr(7) + "/with%20space/caf%C3%A9%20%231.wav"},
        {typeUTF8Text, file_},
        {typeChar, file_},
    };
    for (const auto& c : cases) {
        OSErr err = noErr;
        EXPECT_EQ(PathOf(c.type, c.text, &err), file_) << c.text;
        EXPECT_EQ(err, noErr) << c.text;
    }
    // A file that does not exist (yet) in an existing folder is still named.
    OSErr err = noErr;
    // Only the folder has to exist: the spec holds a folder and a name, and the name need not be
    // on disk.
    EXPECT_EQ(PathOf(typeUTF8Text, (dir_ / "later.aiff").string(), &err),
              (dir_ / "later.aiff").string());
}

TEST_F(Coercion, OtherURLsAndBadTextFail) {
    // Covers another scheme, a foreign host, no path, an escape cut short, one that is not
    // hexadecimal, one that encodes a zero byte, and text that is no URL. The last case gives its
    // length of 19, as a plain literal would end at the zero byte.
    const std::string cases[] = {
        "http://example.org/a.wav",
        "file://otherhost/tmp/a.wav",
        "file://",
        "file:///tmp/a%2",
        "file:///tmp/a%zz.wav",
        "file:///tmp/a%00b.wav",
        "relative/path",
        std::string("file:///tmp/a\0b.wav", 19),
    };
    for (const std::string& url : cases) {
        OSErr err = noErr;
        PathOf(typeFileURL, url, &err);
        EXPECT_EQ(err, errAECoercionFail) << url;
    }
    OSErr err = noErr;
    // Unlike a missing file in an existing folder, a missing folder leaves nothing for a spec to
    // refer to.
    PathOf(typeUTF8Text, "/no/such/folder/at/all/a.wav", &err);
    EXPECT_EQ(err, errAECoercionFail);
    // Four bytes are the right size for this type, so the refusal comes from the type and not from
    // the length.
    PathOf(typeSInt32, "abcd", &err);
    EXPECT_EQ(err, errAECoercionFail);
}

TEST_F(Coercion, FileSpecsBecomeURLsAgain) {
    FSSpec spec{};
    ASSERT_EQ(vorlane::files::SpecFromPath(file_, &spec), noErr);
    AEDesc url;
    ASSERT_EQ(AECoercePtr(typeFSS, &spec, sizeof spec, typeFileURL, &url), noErr);
    // The descriptor's size is exactly the length of the text, so the string gets neither a
    // terminator nor spare bytes.
    std::string text(static_cast<size_t>(AEGetDescDataSize(&url)), '\0');
    AEGetDescData(&url, text.data(), static_cast<Size>(text.size()));
    AEDisposeDesc(&url);
    // Searching backwards from position 0 tests for a prefix. The third slash shows that the host
    // is left empty.
    EXPECT_EQ(text.rfind("file:///", 0), 0u);
    EXPECT_NE(text.find("with%20space/caf%C3%A9%20%231.wav"), std::string::npos) << text;
    OSErr err = noErr;
    EXPECT_EQ(PathOf(typeFileURL, text, &err), file_);
}

TEST_F(Coercion, ListItemsArriveAsFileSpecs) {
    // What the Finder or the open dialog may hand over: URLs and paths, read back as FSSpecs.
    AEDescList list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    const std::string url = vorlane::ae::FileURLFromPath(file_);
    // Index 0 appends.
    ASSERT_EQ(AEPutPtr(&list, 0, typeFileURL, url.data(), static_cast<Size>(url.size())), noErr);
    ASSERT_EQ(AEPutPtr(&list, 0, typeUTF8Text, file_.data(), static_cast<Size>(file_.size())),
              noErr);
    const char* web = "https://example.org/x.mp3";
    // Storing does not coerce, so the web address goes in without complaint and fails only when
    // item 3 is read as a file spec.
    ASSERT_EQ(AEPutPtr(&list, 0, typeFileURL, web, static_cast<Size>(std::strlen(web))), noErr);
    for (SInt32 i = 1; i <= 2; ++i) {
        FSSpec spec{};
        DescType type = 0;
        Size size = 0;
        ASSERT_EQ(AEGetNthPtr(&list, i, typeFSS, nullptr, &type, &spec, sizeof spec, &size), noErr);
        EXPECT_EQ(type, typeFSS);
        EXPECT_EQ(size, 70);
        EXPECT_EQ(vorlane::files::PathFromSpec(spec).value_or(""), file_);
    }
    FSSpec spec{};
    // One bad item does not spoil the list: the two before it were read, and this one reports its
    // own error.
    EXPECT_EQ(AEGetNthPtr(&list, 3, typeFSS, nullptr, nullptr, &spec, sizeof spec, nullptr),
              errAECoercionFail);
    AEDisposeDesc(&list);
}

TEST_F(Coercion, SingleDescriptorReadsAsAListOfOne) {
    FSSpec spec{};
    ASSERT_EQ(vorlane::files::SpecFromPath(file_, &spec), noErr);
    AEDesc one;
    // Coercing something that is not a list to typeAEList wraps it as the only item.
    ASSERT_EQ(AECoercePtr(typeFSS, &spec, sizeof spec, typeAEList, &one), noErr);
    SInt32 count = 0;
    ASSERT_EQ(AECountItems(&one, &count), noErr);
    EXPECT_EQ(count, 1);
    AEDisposeDesc(&one);
}

TEST_F(Coercion, FileListNamesEveryPathInOrder) {
    // A present file, a missing file in a present folder, and a path whose folder is missing.
    const std::vector<std::string> paths = {file_, (dir_ / "missing.wav").string(),
                                            "/no/such/folder/x.wav"};
    AEDescList list;
    ASSERT_EQ(vorlane::ae::NewFileList(paths, &list), noErr);
    SInt32 count = 0;
    ASSERT_EQ(AECountItems(&list, &count), noErr);
    // The third path still counts as an item, so the list keeps its length and the positions match
    // those in paths.
    ASSERT_EQ(count, 3);
    for (SInt32 i = 1; i <= 2; ++i) {
        FSSpec spec{};
        ASSERT_EQ(AEGetNthPtr(&list, i, typeFSS, nullptr, nullptr, &spec, sizeof spec, nullptr),
                  noErr);
        EXPECT_EQ(vorlane::files::PathFromSpec(spec).value_or(""),
                  paths[static_cast<size_t>(i) - 1]);
    }
    FSSpec spec{};
    // The missing folder comes to light here, when the item is read as a spec, and not in
    // NewFileList.
    EXPECT_EQ(AEGetNthPtr(&list, 3, typeFSS, nullptr, nullptr, &spec, sizeof spec, nullptr),
              errAECoercionFail);
    AEDisposeDesc(&list);
}

}  // namespace
