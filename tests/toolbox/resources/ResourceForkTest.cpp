/*
 * Checks the resource fork reader against small forks built in memory, and against one real file
 * when it is present. Most tests start from SampleFork, whose bytes go to Parse, View or Check,
 * and then compare lookups by index, id and name with what was put in. The refusal tests overwrite
 * single fields at the offsets that BuildFork recorded, or lay out a map by hand, and expect
 * mapReadErr. Text is compared after conversion: names go in as Mac OS Roman and come back as
 * UTF-8.
 */
#include "resources/ResourceFork.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "ForkBuilder.h"

using namespace vorlane::resources;
using namespace vorlane::testing;

namespace {

// A type is four characters, so the trailing space is part of it.
const ResType kSnd = FourCC("snd ");
const ResType kStr = FourCC("STR ");

std::unique_ptr<ResourceFork> ParseOk(std::vector<uint8_t> bytes) {
    // Starts at a value other than noErr, so the check also proves that Parse wrote it. A failed
    // EXPECT does not stop the test, so callers still test the pointer before using it.
    OSErr err = 1;
    auto fork = ResourceFork::Parse(std::move(bytes), &err);
    EXPECT_EQ(err, noErr);
    return fork;
}

// The order matters to the other tests: refAt[0] is 'snd ' 1 and refAt[1] is 'STR ' 128, while
// typeEntryAt[0] is 'snd ' with three references and typeEntryAt[1] is 'STR ' with one. The 'STR '
// entry stands between the sounds to show that the map groups by type. "Bell" is the first stored
// name and the other one the last.
BuiltFork SampleFork() {
    return BuildFork({
        {kSnd, 1, std::string("Bell"), Bytes("ding"), 0x20},
        {kStr, 128, std::nullopt, Bytes("hello")},
        {kSnd, 5, std::nullopt, {}},
        {kSnd, -3, std::string("Caf\x8E"), Bytes("xyz")},
    });
}

TEST(ResourceFork, LooksUpByIndexIdAndNameInMapOrder) {
    auto fork = ParseOk(SampleFork().bytes);
    ASSERT_TRUE(fork);
    EXPECT_EQ(fork->Types(), (std::vector<ResType>{kSnd, kStr}));
    EXPECT_EQ(fork->Count(kSnd), 3);
    EXPECT_EQ(fork->Count(kStr), 1);
    EXPECT_EQ(fork->Count(FourCC("PICT")), 0);

    const SInt16 ids[] = {1, 5, -3};
    const char* data[] = {"ding", "", "xyz"};
    const char* names[] = {"Bell", "", "Caf\u00E9"};
    for (SInt16 i = 1; i <= 3; ++i) {
        auto r = fork->GetIndexed(kSnd, i);
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->type, kSnd);
        EXPECT_EQ(r->id, ids[i - 1]);
        EXPECT_EQ(std::string(r->data.begin(), r->data.end()), data[i - 1]);
        EXPECT_EQ(r->name, names[i - 1]);
        auto byId = fork->Get(kSnd, ids[i - 1]);
        ASSERT_TRUE(byId);
        // Equal pointers, not just equal contents: both lookups must lead to the same stored
        // bytes.
        EXPECT_EQ(byId->data.data(), r->data.data());
    }
    EXPECT_EQ(fork->GetIndexed(kSnd, 1)->attributes, 0x20);
    // Indexes run from 1 to the count, so 0, 4 and -1 all lie outside.
    EXPECT_FALSE(fork->GetIndexed(kSnd, 0));
    EXPECT_FALSE(fork->GetIndexed(kSnd, 4));
    EXPECT_FALSE(fork->GetIndexed(kSnd, -1));
    // The id 128 exists, but only under 'STR '.
    EXPECT_FALSE(fork->Get(kSnd, 128));
    EXPECT_FALSE(fork->Get(FourCC("PICT"), 1));

    auto named = fork->GetNamed(kSnd, "Caf\u00E9");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->id, -3);
    EXPECT_EQ(fork->GetNamed(kSnd, "Bell")->id, 1);
    EXPECT_FALSE(fork->GetNamed(kSnd, "bell"));
    // Sound 5 has no name, and an empty name must not find it.
    EXPECT_FALSE(fork->GetNamed(kSnd, ""));
    EXPECT_FALSE(fork->GetNamed(kStr, "Bell"));
    auto str = fork->Get(kStr, 128);
    ASSERT_TRUE(str);
    EXPECT_EQ(std::string(str->data.begin(), str->data.end()), "hello");
    EXPECT_TRUE(str->name.empty());
}

TEST(ResourceFork, AViewReadsTheCallersBytesWithoutCopyingThem) {
    const std::vector<uint8_t> bytes = SampleFork().bytes;
    OSErr err = 1;
    auto view = ResourceFork::View(bytes, &err);
    ASSERT_TRUE(view);
    EXPECT_EQ(err, noErr);
    auto parsed = ParseOk(bytes);
    EXPECT_EQ(view->Types(), parsed->Types());
    auto r = view->Get(kSnd, -3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "Caf\u00E9");
    EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "xyz");
    // The data must lie inside the caller's vector, which a copy would not. That vector therefore
    // has to outlive the view and whatever is read through it.
    EXPECT_GE(r->data.data(), bytes.data());
    EXPECT_LE(r->data.data() + r->data.size(), bytes.data() + bytes.size());

    // The sample is 388 bytes long, so the half kept here ends at 194, before the data at 256 and
    // the map at 284 that its header still names.
    std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    EXPECT_EQ(ResourceFork::View(damaged, &err), nullptr);
    EXPECT_EQ(err, mapReadErr);
}

TEST(ResourceFork, ForkWithoutResourcesHasNoTypes) {
    // The map stores the number of types less one, so no types at all is written as 0xFFFF. The
    // reader has to take that as zero and not as 65,536.
    auto fork = ParseOk(BuildFork({}).bytes);
    ASSERT_TRUE(fork);
    EXPECT_TRUE(fork->Types().empty());
    EXPECT_EQ(fork->Count(kSnd), 0);
    EXPECT_FALSE(fork->GetIndexed(kSnd, 1));
}

// apply edits the built fork in place, using its recorded offsets, and what names the case in a
// failure message.
struct Damage {
    const char* what;
    std::function<void(BuiltFork&)> apply;
};

// Each case breaks one field of an otherwise good fork; every one must be refused as a
// damaged map, by Parse and by Check alike (and, under the sanitizers, without a stray read).
TEST(ResourceFork, DamagedForksAreRefused) {
    const Damage cases[] = {
        {"shorter than its header", [](BuiltFork& f) { f.bytes.resize(15); }},
        {"empty", [](BuiltFork& f) { f.bytes.clear(); }},
        {"map cut short", [](BuiltFork& f) { f.bytes.pop_back(); }},
        {"data offset past the end", [](BuiltFork& f) { Put32(f.bytes, 0, 0xFFFFFF00); }},
        {"data length past the end",
         [](BuiltFork& f) { Put32(f.bytes, 8, uint32_t(f.bytes.size())); }},
        {"map offset past the end", [](BuiltFork& f) { Put32(f.bytes, 4, 0xFFFFFFF0); }},
        {"map length wraps around", [](BuiltFork& f) { Put32(f.bytes, 12, 0xFFFFFFFF); }},
        {"map shorter than its header", [](BuiltFork& f) { Put32(f.bytes, 12, 27); }},
        {"type list past the map", [](BuiltFork& f) { Put16(f.bytes, f.mapOffset + 24, 0xFFF0); }},
        {"name list past the map", [](BuiltFork& f) { Put16(f.bytes, f.mapOffset + 26, 0xFFF0); }},
        {"more types than the map holds",
         [](BuiltFork& f) { Put16(f.bytes, f.typeListAt, 0x7FFF); }},
        {"more references than the map holds",
         [](BuiltFork& f) { Put16(f.bytes, f.typeEntryAt[0] + 4, 0x1000); }},
        {"reference list outside the map",
         [](BuiltFork& f) { Put16(f.bytes, f.typeEntryAt[1] + 6, 0xFF00); }},
        {"two types share one reference list",
         [](BuiltFork& f) {
             Put16(f.bytes, f.typeEntryAt[1] + 6,
                   f.bytes[f.typeEntryAt[0] + 6] << 8 | f.bytes[f.typeEntryAt[0] + 7]);
         }},
        {"reference lists overlap",
         [](BuiltFork& f) {
             // The second type's list starts inside the first type's three references.
             const uint32_t first =
                 f.bytes[f.typeEntryAt[0] + 6] << 8 | f.bytes[f.typeEntryAt[0] + 7];
             // List offsets count from the type list. The first type's list is at 18, after the
             // two-byte count and two entries of eight bytes, and a reference takes 12 bytes, so
             // 30 is its second reference.
             Put16(f.bytes, f.typeEntryAt[1] + 6, first + 12);
         }},
        {"resource data offset past the data",
         [](BuiltFork& f) { Put24(f.bytes, f.refAt[1] + 5, 0xFFFFFF); }},
        {"resource length past the data", [](BuiltFork& f) { Put32(f.bytes, f.dataOffset, 5000); }},
        {"resource length wraps around",
         [](BuiltFork& f) { Put32(f.bytes, f.dataOffset, 0xFFFFFFFE); }},
        {"name offset past the map", [](BuiltFork& f) { Put16(f.bytes, f.refAt[0] + 2, 0x4000); }},
    };
    for (const auto& c : cases) {
        // A new fork for each case keeps the damages from adding up, and the check before apply
        // shows that the refusal comes from the damage alone.
        BuiltFork f = SampleFork();
        ASSERT_EQ(ResourceFork::Check(f.bytes), noErr) << c.what;
        c.apply(f);
        EXPECT_EQ(ResourceFork::Check(f.bytes), mapReadErr) << c.what;
        // Starts as noErr, so the test fails if Parse returns null without setting an error.
        OSErr err = noErr;
        EXPECT_EQ(ResourceFork::Parse(f.bytes, &err), nullptr) << c.what;
        EXPECT_EQ(err, mapReadErr) << c.what;
    }
}

// libsndfile writes forks whose last name runs past the map's end: such a fork is read, the
// name cut to what the map holds.
TEST(ResourceFork, ANameRunningPastTheMapKeepsWhatTheMapHolds) {
    BuiltFork f = SampleFork();
    f.bytes[f.nameListAt] = 200;  // "Bell", the first name, now claims 200 characters
    EXPECT_EQ(ResourceFork::Check(f.bytes), noErr);
    auto fork = ParseOk(f.bytes);
    ASSERT_TRUE(fork);
    auto bell = fork->Get(kSnd, 1);
    ASSERT_TRUE(bell);
    // Nine bytes follow the changed length: "Bell", the next name's length byte 4, and its four
    // characters. The literal is split because the C of the next name would otherwise be read as
    // part of the hex escape.
    EXPECT_EQ(bell->name,
              "Bell\x04"
              "Caf\u00E9");  // to the map's end, the next name included
    EXPECT_EQ(std::string(bell->data.begin(), bell->data.end()), "ding");
    // The second name has its own offset and an intact length byte, so it reads as before.
    ASSERT_TRUE(fork->Get(kSnd, -3));
    EXPECT_EQ(fork->Get(kSnd, -3)->name, "Caf\u00E9");
}

// The largest type count (65,535) with the largest reference count, all pointing at one list, would
// be billions of references if the reader walked them; it must refuse the map instead.
TEST(ResourceFork, ManyTypesSharingOneListAreRefusedWithoutWalkingThem) {
    std::vector<uint8_t> fork(16, 0);
    // Stored less one this is 0xFFFE, the highest count possible, because 0xFFFF stands for no
    // types.
    const uint32_t typeCount = 0xFFFF;
    std::vector<uint8_t> map(28, 0);
    Put16(map, 24, 28);
    Append16(map, typeCount - 1);
    for (uint32_t t = 0; t < typeCount; ++t) {
        // Each type gets a different value, so the map can't be refused for naming a type twice.
        Append32(map, t);
        Append16(map, 0);  // one reference each
        Append16(map, 2);  // every type at the same list (which is the type list itself)
    }
    Put16(map, 26, uint32_t(map.size()));
    // Data and map both start right after the 16-byte header, and the data is empty.
    Put32(fork, 0, 16);
    Put32(fork, 4, 16);
    Put32(fork, 8, 0);
    Put32(fork, 12, uint32_t(map.size()));
    fork.insert(fork.end(), map.begin(), map.end());
    EXPECT_EQ(ResourceFork::Check(fork), mapReadErr);
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    // Binary mode keeps the bytes free of newline translation. A file that can't be opened gives
    // an empty vector, which ParseOk then reports.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ResourceFork, ReadsARealBareFork) {
    const std::filesystem::path file =
        std::filesystem::path(VORLANE_SHARED_FIXTURES) / "classic" / "Maelstrom_Sounds";
    // The fixture is optional: without it the test is skipped, not failed.
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "no shared fixtures";
    auto bytes = ReadAll(file);
    auto fork = ParseOk(bytes);
    ASSERT_TRUE(fork);
    ASSERT_EQ(fork->Count(kSnd), 35);
    std::set<SInt16> ids;
    for (SInt16 i = 1; i <= 35; ++i) {
        auto r = fork->GetIndexed(kSnd, i);
        ASSERT_TRUE(r);
        ids.insert(r->id);
        // Must come before the format is read from the first two bytes, and as an ASSERT it stops
        // the test on shorter data.
        ASSERT_GE(r->data.size(), 2u);
        const int format = r->data[0] << 8 | r->data[1];
        EXPECT_TRUE(format == 1 || format == 2) << r->id;
        EXPECT_EQ(fork->Get(kSnd, r->id)->data.data(), r->data.data());
    }
    // Together with the loop this shows that the 35 ids are all different, so no index returned
    // the same resource twice.
    EXPECT_EQ(ids.size(), 35u);
}

}  // namespace
