// Resources stored compressed, read through the resource fork: each decompressor gives back
// the bytes its encoder (DcmpEncoder.h, written from the formats' descriptions) was given,
// byte for byte, over inputs that reach every kind of code; damaged streams, decompressors
// not built in and impossible lengths are refused with a plain reason, never read past.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "DcmpEncoder.h"
#include "ForkBuilder.h"
#include "resources/CompressedResource.h"
#include "resources/ResourceFork.h"

using namespace vorlane::resources;
using namespace vorlane::testing;
using dcmp::Codes;

namespace {

const ResType kSnd = FourCC("snd ");
constexpr UInt8 kPurgeable = 0x20;

// A format 1 "snd " resource: one sampledSynth entry, one bufferCmd, a standard header and
// 8-bit samples of a decaying tone; an odd length, as sounds often have.
dcmp::Bytes SoundResource(size_t samples = 3001) {
    dcmp::Bytes b;
    for (uint32_t w : {1u, 1u, 5u, 0u, 0x80u, 1u, 0x8051u, 0u, 0u, 20u})
        dcmp::Word(b, w);
    dcmp::Long(b, 0);
    dcmp::Long(b, uint32_t(samples));
    dcmp::Long(b, 0x2B7745D1);
    dcmp::Long(b, 0);
    dcmp::Long(b, 0);
    b.push_back(0);
    b.push_back(60);
    for (size_t i = 0; i < samples; ++i) {
        const double decay = std::exp(-double(i) / 1500.0);
        b.push_back(uint8_t(128 + std::lround(100 * decay * std::sin(double(i) / 5.0))));
    }
    for (int i = 0; i < 40; ++i)
        b.push_back(0x80);  // silence at the end
    return b;
}

// Records that recur, so that literals are referred to again: the second pass refers back to
// every record of the first, beyond the reach of each shorter form of back-reference.
dcmp::Bytes RepeatedRecords(size_t count) {
    dcmp::Bytes pass;
    for (size_t i = 0; i < count; ++i) {
        pass.push_back(uint8_t(0x80 | (i >> 7)));
        pass.push_back(uint8_t(i & 0x7F));
        for (size_t k = 0; k < i % 34; ++k)
            pass.push_back(uint8_t(0x61 + (i * 7 + k) % 26));
        if (pass.size() & 1)
            pass.push_back(0x7A);
        pass.push_back(0xFF);  // a word of each fixed table ends the record
        pass.push_back(0xFF);
    }
    dcmp::Bytes twice = pass;
    twice.insert(twice.end(), pass.begin(), pass.end());
    return twice;
}

// What the extended codes of 'dcmp' 0 stand for: a segment loader jump table (as 'CODE' 0
// holds it), 16-bit samples of slow change, offsets that grow, runs of bytes and of words.
dcmp::Bytes StructuredData() {
    dcmp::Bytes b;
    for (uint32_t w : {0u, 0x100u, 0u, 0x30u, 0u, 0u, 0u, 0x20u})
        dcmp::Word(b, w);  // the 'CODE' 0 header
    for (uint16_t segment : {1, 2}) {
        uint16_t address = uint16_t(segment * 0x40);
        for (int i = 0; i < 12; ++i) {
            dcmp::Word(b, address);
            for (uint32_t w : {0x3F3Cu, uint32_t(segment), 0xA9F0u})
                dcmp::Word(b, w);
            address = uint16_t(address + 0x10 + 0x90 * (i % 3));
        }
    }
    for (int i = 0; i < 200; ++i)
        dcmp::Word(b, uint16_t(int16_t(3000 * std::sin(i / 20.0))));
    for (uint32_t i = 0, offset = 0x12000; i < 30; ++i, offset += 0x104 + 37 * i)
        dcmp::Long(b, offset);
    b.insert(b.end(), 300, 0x00);
    for (int i = 0; i < 9; ++i)
        dcmp::Word(b, 0x1234);
    b.push_back(0x42);  // an odd end
    return b;
}

// Words of the fixed 'dcmp' 2 table only, and 8-bit sound of few levels (few distinct
// words), for the stream that is all table indexes.
dcmp::Bytes FixedTableWords() {
    dcmp::Bytes b;
    for (size_t i = 0; i < 1200; ++i)
        dcmp::Word(b, dcmp::tables::kDcmp2Words[(i * 37 + i / 5) % 256]);
    b.push_back(0x99);
    return b;
}
dcmp::Bytes FewLevels() {
    dcmp::Bytes b;
    for (size_t i = 0; i < 4000; ++i)
        b.push_back(uint8_t(0x80 + 16 * ((i / 7) % 8)));
    return b;
}

std::unique_ptr<ResourceFork> ForkWith(const dcmp::Bytes& stored,
                                       UInt8 attributes = kResCompressed | kPurgeable) {
    OSErr err = 1;
    auto fork = ResourceFork::Parse(BuildFork({{kSnd, 128, std::nullopt, stored, attributes},
                                               {kSnd, 129, std::nullopt, Bytes("plain")}})
                                        .bytes,
                                    &err);
    EXPECT_EQ(err, noErr);
    return fork;
}

struct Kind {
    const char* name;
    int16_t dcmp;
    std::function<std::optional<dcmp::Bytes>(const dcmp::Bytes&, Codes&)> encode;
};

const Kind kKinds[] = {
    {"dcmp 0", 0, [](const dcmp::Bytes& b, Codes& c) { return dcmp::Dcmp0Encoder(c).Encode(b); }},
    {"dcmp 1", 1, [](const dcmp::Bytes& b, Codes& c) { return dcmp::Dcmp1Encoder(c).Encode(b); }},
    {"dcmp 2, bitmap runs, fixed table", 2,
     [](const dcmp::Bytes& b, Codes& c) { return dcmp::EncodeDcmp2(b, false, true, c); }},
    {"dcmp 2, bitmap runs, own table", 2,
     [](const dcmp::Bytes& b, Codes& c) { return dcmp::EncodeDcmp2(b, true, true, c); }},
    {"dcmp 2, indexes only, fixed table", 2,
     [](const dcmp::Bytes& b, Codes& c) { return dcmp::EncodeDcmp2(b, false, false, c); }},
    {"dcmp 2, indexes only, own table", 2,
     [](const dcmp::Bytes& b, Codes& c) { return dcmp::EncodeDcmp2(b, true, false, c); }},
};

struct Input {
    const char* name;
    dcmp::Bytes bytes;
};

std::vector<Input> Inputs() {
    return {{"sound resource", SoundResource()},
            {"repeated records", RepeatedRecords(640)},
            {"structured data", StructuredData()},
            {"fixed-table words", FixedTableWords()},
            {"few levels", FewLevels()},
            {"five bytes", Bytes("hello")},
            {"empty", {}}};
}

// Every kind over every input it can encode: the lookups give the plain bytes, and say how
// the resource was stored. Together the vectors reach each code of each format.
TEST(CompressedResource, EachDecompressorGivesBackThePlainBytes) {
    std::map<int16_t, Codes> used;
    for (const Kind& kind : kKinds) {
        for (const Input& input : Inputs()) {
            SCOPED_TRACE(std::string(kind.name) + ", " + input.name);
            auto stored = kind.encode(input.bytes, used[kind.dcmp]);
            if (!stored)
                continue;  // indexes only, and a word outside the table
            auto fork = ForkWith(*stored);
            ASSERT_TRUE(fork);
            for (auto r : {fork->Get(kSnd, 128), fork->GetIndexed(kSnd, 1)}) {
                ASSERT_TRUE(r);
                EXPECT_EQ(r->error, noErr) << r->problem;
                EXPECT_TRUE(r->compressed);
                EXPECT_EQ(r->dcmp, kind.dcmp);
                EXPECT_EQ(r->storedLength, stored->size());
                EXPECT_FALSE(r->InFork());
                EXPECT_TRUE(dcmp::Bytes(r->data.begin(), r->data.end()) == input.bytes)
                    << "decompressed bytes differ";
                EXPECT_EQ(r->attributes, kResCompressed | kPurgeable);
            }
            auto plain = fork->Get(kSnd, 129);
            ASSERT_TRUE(plain);
            EXPECT_FALSE(plain->compressed);
            EXPECT_TRUE(plain->InFork());
        }
    }
    const std::map<int16_t, std::set<std::string>> expected = {
        {0,
         {"kept literal", "kept long literal", "literal", "long literal", "back-reference 0x23",
          "back-reference 0x20", "back-reference 0x21", "back-reference 0x22", "constant word",
          "jump table", "repeat byte", "repeat word", "word deltas", "long deltas"}},
        {1,
         {"kept literal", "kept long literal", "literal", "long literal", "back-reference 0x20",
          "back-reference 0xD2", "constant word", "repeat byte"}},
        {2, {"own table", "table word", "literal word", "bitmap run", "odd last byte"}},
    };
    for (const auto& [id, codes] : expected) {
        for (const std::string& code : codes)
            EXPECT_GT(used[id][code], 0) << "'dcmp' " << id << " never wrote " << code;
    }
}

dcmp::Bytes EncodeWith(const Kind& kind, const dcmp::Bytes& plain) {
    Codes ignored;
    return *kind.encode(plain, ignored);
}

void ExpectRefused(const dcmp::Bytes& stored, const std::string& problem) {
    auto fork = ForkWith(stored);
    ASSERT_TRUE(fork);
    auto r = fork->Get(kSnd, 128);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->compressed);
    EXPECT_EQ(r->error, CantDecompress);
    EXPECT_EQ(r->problem, problem);
    EXPECT_TRUE(r->data.empty());
    EXPECT_EQ(fork->Count(kSnd), 2);  // still listed, as it is there
}

// A stream cut anywhere, or whose header's length is not what it makes, is damaged.
TEST(CompressedResource, CutOrMislabelledStreamsAreDamaged) {
    const std::string damaged = "damaged compressed resource";
    const dcmp::Bytes plain = StructuredData();
    for (const Kind& kind : {kKinds[0], kKinds[1], kKinds[2], kKinds[3]}) {
        SCOPED_TRACE(kind.name);
        const dcmp::Bytes stored = EncodeWith(kind, plain);
        for (size_t cut = 4; cut < stored.size(); ++cut) {
            SCOPED_TRACE(cut);
            ExpectRefused(dcmp::Bytes(stored.begin(), stored.begin() + ptrdiff_t(cut)), damaged);
            if (HasFatalFailure())
                return;
        }
        for (int64_t change : {-2, +2, +1000}) {
            SCOPED_TRACE(change);
            dcmp::Bytes wrong = stored;
            Put32(wrong, 8, uint32_t(int64_t(plain.size()) + change));
            ExpectRefused(wrong, damaged);
        }
    }
}

TEST(CompressedResource, CodesThatCannotBeFollowedAreDamage) {
    auto type8 = [](int16_t id, uint32_t length, dcmp::Bytes stream) {
        dcmp::Bytes b = dcmp::Type8Header(id, length);
        b.insert(b.end(), stream.begin(), stream.end());
        return b;
    };
    auto type9 = [](uint8_t count, uint8_t flags, uint32_t length, dcmp::Bytes stream) {
        dcmp::Bytes b = dcmp::Type9Header(2, length, count, flags);
        b.insert(b.end(), stream.begin(), stream.end());
        return b;
    };
    const std::pair<const char*, dcmp::Bytes> cases[] = {
        {"dcmp 0: back-reference to nothing kept", type8(0, 2, {0x23, 0xFF})},
        {"dcmp 0: back-reference past those kept", type8(0, 4, {0x11, 1, 2, 0x24, 0xFF})},
        {"dcmp 0: 3-byte back-reference past the end", type8(0, 2, {0x22, 0x00})},
        {"dcmp 0: unknown extended code", type8(0, 2, {0xFE, 0x05, 0xFF})},
        {"dcmp 0: run of a byte above 0xFF", type8(0, 2, {0xFE, 0x02, 0xC1, 0x00, 0x01, 0xFF})},
        {"dcmp 0: run with a negative count", type8(0, 2, {0xFE, 0x03, 0x01, 0x80, 0x00, 0xFF})},
        {"dcmp 0: run longer than the resource",
         type8(0, 8, {0xFE, 0x02, 0x01, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"dcmp 0: jump table of no entries", type8(0, 6, {0xFE, 0x00, 0x01, 0x00, 0x10, 0xFF})},
        {"dcmp 0: word deltas from a first word out of range",
         type8(0, 2, {0xFE, 0x04, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF})},
        {"dcmp 1: the unused tag 0xD3", type8(1, 2, {0xD3, 0xFF})},
        {"dcmp 1: back-reference 0xD2 to nothing kept", type8(1, 2, {0xD2, 0x00, 0xFF})},
        {"dcmp 1: extended code other than 0x02", type8(1, 2, {0xFE, 0x03, 0x01, 0x01, 0xFF})},
        {"dcmp 1: literal past the end", type8(1, 20, {0xD0, 20, 1, 2, 3})},
        {"dcmp 2: index past its own table", type9(1, 1, 2, {0x12, 0x34, 0x00, 0x01, 0x02})},
        {"dcmp 2: own table past the end", type9(200, 1, 2, {0x12, 0x34, 0x00})},
        {"dcmp 2: no odd last byte", type9(0, 0, 3, {0x05})},
        {"dcmp 0 under a type-9 header", [] {
             dcmp::Bytes b = dcmp::Type9Header(0, 2, 0, 0);
             b.push_back(0xFF);
             return b;
         }()},
        {"dcmp 2 under a type-8 header", type8(2, 2, {0x01})},
        {"header length of 20", [&] {
             dcmp::Bytes b = type8(0, 2, {0x4B, 0xFF});
             Put16(b, 4, 20);
             return b;
         }()},
        {"header cut short", dcmp::Bytes{0xA8, 0x9F, 0x65, 0x72, 0x00, 0x12, 0x08}},
    };
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        ExpectRefused(stored, "damaged compressed resource");
    }
}

TEST(CompressedResource, DecompressorsNotBuiltInAndImpossibleLengthsAreNamed) {
    dcmp::Bytes dcmp5 = dcmp::Type8Header(5, 2);
    dcmp5.push_back(0xFF);
    ExpectRefused(dcmp5, "compressed with 'dcmp' 5, which is not supported");
    ExpectRefused(dcmp::Type9Header(3, 2, 0, 0),
                  "compressed with 'dcmp' 3, which is not supported");
    ExpectRefused(dcmp::Type8Header(-1, 2), "compressed with 'dcmp' -1, which is not supported");
    dcmp::Bytes version7 = dcmp::Type8Header(0, 2);
    version7[6] = 7;
    ExpectRefused(version7, "compressed resource of header version 7, which is not supported");
    // More than any fork may hold: refused from the header alone.
    for (uint32_t claimed : {kMaxExpandedBytes + 1, 0xFFFFFFFFu}) {
        dcmp::Bytes huge = dcmp::Type9Header(2, claimed, 0, 0);
        ExpectRefused(huge, "damaged compressed resource: it claims " + std::to_string(claimed) +
                                " bytes, more than a resource fork may hold");
    }
}

// Compressed only with both the attribute and the signature: either alone is plain data.
TEST(CompressedResource, TheAttributeAndTheSignatureTogetherMarkIt) {
    Codes ignored;
    const dcmp::Bytes stored = dcmp::Dcmp1Encoder(ignored).Encode(Bytes("some text"));
    for (UInt8 attributes : {UInt8(0), kPurgeable}) {
        auto fork = ForkWith(stored, attributes);
        auto r = fork->Get(kSnd, 128);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->compressed);
        EXPECT_TRUE(r->InFork());
        EXPECT_TRUE(dcmp::Bytes(r->data.begin(), r->data.end()) == stored);
    }
    auto fork = ForkWith(Bytes("not compressed at all"), kResCompressed);
    auto r = fork->Get(kSnd, 128);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->compressed);
    EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "not compressed at all");
}

// The named lookup compares names without decompressing every resource on the way.
TEST(CompressedResource, NamedLookupDecompressesTheOneFound) {
    Codes ignored;
    const dcmp::Bytes plain = SoundResource(500);
    OSErr err = 1;
    auto fork = ResourceFork::Parse(
        BuildFork(
            {{kSnd, 1, std::string("Broken"), dcmp::Type8Header(0, 99), kResCompressed},
             {kSnd, 2, std::string("Beep"), *kKinds[3].encode(plain, ignored), kResCompressed}})
            .bytes,
        &err);
    ASSERT_TRUE(fork);
    auto r = fork->GetNamed(kSnd, "Beep");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error, noErr);
    EXPECT_TRUE(dcmp::Bytes(r->data.begin(), r->data.end()) == plain);
    EXPECT_EQ(fork->GetNamed(kSnd, "Broken")->error, CantDecompress);
}

}  // namespace
