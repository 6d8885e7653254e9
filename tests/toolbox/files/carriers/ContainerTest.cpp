// The file itself as a container: AppleSingle, MacBinary, BinHex, a lone AppleDouble header
// and a bare resource fork, each found and each refused when damaged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "CarrierAsserts.h"

using namespace vorlane::testing;
using vorlane::files::ReadMacFile;

namespace {

// Twenty-one bytes, fewer than one 128-byte MacBinary block, so a MacBinary file made from it
// needs padding between the two forks.
const ByteVector kData = Bytes("the data fork's bytes");

// The bytes come from a function so that each container is built inside the loop, under its own
// trace. When hasData is false the file must still give its resource fork, with an empty data fork
// beside it.
struct ContainerCase {
    const char* name;
    std::function<ByteVector()> bytes;
    const char* carrier;
    bool hasFinderInfo;
    bool hasData;
};

// The CRC that MacBinary and BinHex use (XMODEM), against its check value and a bit-by-bit
// reference at every length and starting value.
TEST(Containers, TheCrcIsXmodems) {
    EXPECT_EQ(vorlane::files::carriers::Crc16Xmodem(Bytes("123456789")), 0x31C3);
    // Works high bit first: each byte goes into the top half of the register, then eight shifts
    // fold in 0x1021 whenever a set bit leaves the top. From 0, the byte 0x01 gives 0x0100, seven
    // shifts make it 0x8000, and the eighth drops that bit and leaves 0x1021.
    auto reference = [](std::span<const uint8_t> bytes, uint16_t crc) {
        for (uint8_t b : bytes) {
            crc ^= uint16_t(b << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
        }
        return crc;
    };
    ByteVector bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 37 + 11);
    // Both ends count: n = 0 must hand the starting value back unchanged, and n = 100 takes the
    // whole buffer.
    for (size_t n = 0; n <= bytes.size(); ++n) {
        for (uint16_t start : {0x0000, 0xFFFF, 0x1234}) {
            const auto part = std::span(bytes).first(n);
            EXPECT_EQ(vorlane::files::carriers::Crc16Xmodem(part, start), reference(part, start))
                << n << " bytes from " << start;
        }
    }
}

TEST(Containers, EachFormatGivesItsForksAndFinderInformation) {
    const ContainerCase cases[] = {
        {"AppleSingle",
         [] {
             return AppleSingle(
                 {{9, FinderInfoBytes("TEXT", "ttxt", 0x0100)}, {1, kData}, {2, SoundFork()}});
         },
         "applesingle", true, true},
        {"MacBinary I",
         [] {
             return MacBinary(MacBinaryVersion::kI, "File", "TEXT", "ttxt", 0x0100, kData,
                              SoundFork());
         },
         "macbinary", true, true},
        {"MacBinary II",
         [] {
             return MacBinary(MacBinaryVersion::kII, "File", "TEXT", "ttxt", 0x0100, kData,
                              SoundFork());
         },
         "macbinary", true, true},
        {"MacBinary III",
         [] {
             return MacBinary(MacBinaryVersion::kIII, "File", "TEXT", "ttxt", 0x0100, kData,
                              SoundFork());
         },
         "macbinary", true, true},
        {"BinHex",
         [] {
             std::string text = BinHex("File", "TEXT", "ttxt", 0x0100, kData, SoundFork());
             return Bytes("From: someone\nSubject: a file\n\n" + text);
         },
         "binhex", true, true},
        {"AppleDouble header",
         [] {
             // AppleDouble keeps the data fork in another file, so there is no entry 1 here and
             // the case expects no data.
             return AppleDouble({{9, FinderInfoBytes("TEXT", "ttxt", 0x0100)}, {2, SoundFork()}});
         },
         "appledouble-file", true, false},
        {"bare fork", [] { return SoundFork(); }, "bare-fork", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        // Every case uses the same name without an extension, so only the contents can tell the
        // carriers apart.
        const auto file = dir.path() / "file";
        WriteFile(file, c.bytes());
        auto parts = ReadMacFile(file);
        EXPECT_EQ(parts.carrier, c.carrier);
        if (c.hasFinderInfo) {
            ExpectFinderInfo(parts, "TEXT", "ttxt");
            EXPECT_EQ(parts.finderInfo->fdFlags, 0x0100);
        } else {
            EXPECT_FALSE(parts.finderInfo);
        }
        ExpectSoundFork(parts, 2);
        // BinHex is the exception because its fork is encoded as text and does not lie in the file
        // byte for byte. The std::string makes this a comparison of characters, not of pointers.
        ExpectForkLocation(parts, std::string(c.carrier) != "binhex");
        EXPECT_EQ(DataOf(parts), c.hasData ? kData : ByteVector{});
        EXPECT_EQ(parts.dataFork.empty(), !c.hasData);
    }
}

// BinHex text as tools and mail deliver it: whatever precedes the line that opens with the
// colon is passed over, and every kind of line end is taken.
TEST(Containers, BinHexIsFoundAfterAnyPreambleAndWithAnyLineEnds) {
    const std::string announced = BinHex("File", "TEXT", "ttxt", 0, kData, SoundFork());
    // Cuts at the first colon, which works only while the announcement written by BinHex() has no
    // colon of its own.
    const std::string body = announced.substr(announced.find(':'));
    // The search resumes after the inserted text. Turning "\n" into "\r\n" needs this: in "a\nb"
    // the match at 1 becomes "\r\n" and the search goes on from 3; starting again at 1 would find
    // the same "\n" for ever.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    // The last case has a line that opens with a colon but is not BinHex, so the reader must not
    // give up at the first such line.
    const std::pair<const char*, std::string> cases[] = {
        {"another tool's announcement",
         "(This file must be converted; you knew that already.)\n\n" + body},
        {"no announcement at all", body},
        {"mail headers and CRLF line ends",
         replaced("Received: by host\nSubject: File\n\n" + announced, "\n", "\r\n")},
        {"CR line ends", replaced(announced, "\n", "\r")},
        {"a paragraph with colons before it", "Note: see below:\n:) or not\n" + body},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        TempFolder dir;
        WriteFile(dir.path() / "file.hqx", text);
        auto parts = ReadMacFile(dir.path() / "file.hqx");
        EXPECT_EQ(parts.carrier, "binhex");
        ExpectFinderInfo(parts, "TEXT", "ttxt");
        ExpectSoundFork(parts, 2);
        EXPECT_EQ(DataOf(parts), kData);
    }
    // Text whose lines open with colons but that holds no BinHex stays plain.
    TempFolder dir;
    WriteFile(dir.path() / "notes.txt", std::string(":)\n:abc\n::\n"));
    ExpectPlain(ReadMacFile(dir.path() / "notes.txt"), dir.path() / "notes.txt");
}

TEST(Containers, ForksOfEveryLengthSurviveMacBinaryAndBinHex) {
    // Lengths around the 128-byte padding, runs of 0x90 and runs longer than one count.
    for (size_t n : {0u, 1u, 127u, 128u, 129u, 600u}) {
        SCOPED_TRACE(n);
        ByteVector data(n);
        // Each stretch of 50 bytes opens with twenty 0x90, the byte BinHex uses to mark a run and
        // so must escape when it is data. The rest are 0 at multiples of 7 and otherwise the low
        // byte of i: 21 gives 0, 22 gives 22, and 144 gives a single 0x90 between 0x8F and 0x91.
        for (size_t i = 0; i < n; ++i)
            data[i] = i % 50 < 20 ? 0x90 : i % 7 == 0 ? 0 : uint8_t(i);
        TempFolder dir;
        WriteFile(dir.path() / "a.bin",
                  MacBinary(MacBinaryVersion::kII, "a", "TEXT", "ttxt", 0, data, {}));
        WriteFile(dir.path() / "a.hqx", BinHex("a", "TEXT", "ttxt", 0, data, SoundFork()));
        auto bin = ReadMacFile(dir.path() / "a.bin");
        auto hqx = ReadMacFile(dir.path() / "a.hqx");
        EXPECT_EQ(bin.carrier, "macbinary");
        EXPECT_EQ(hqx.carrier, "binhex");
        EXPECT_EQ(DataOf(bin), data);
        EXPECT_EQ(DataOf(hqx), data);
        // An empty resource fork is reported as no fork at all, not as a fork of no bytes.
        EXPECT_FALSE(bin.resourceFork);
        ExpectSoundFork(hqx, 2);
    }
}

struct DamageCase {
    const char* name;
    std::function<ByteVector()> bytes;
};

// Damaged containers are not trusted at all: the file reads as a plain file.
TEST(Containers, DamagedContainersLeaveAPlainFile) {
    auto macBinary = [] {
        return MacBinary(MacBinaryVersion::kII, "File", "TEXT", "ttxt", 0, kData, SoundFork());
    };
    auto binHex = [] { return Bytes(BinHex("File", "TEXT", "ttxt", 0, kData, SoundFork())); };
    const DamageCase cases[] = {
        {"MacBinary II with a wrong CRC",
         [&] {
             auto b = macBinary();
             // Bytes 124 and 125 hold the CRC of the 124 bytes before them, so one flipped bit
             // here leaves every other field as it was.
             b[124] ^= 0x01;
             return b;
         }},
        {"MacBinary II whose resource fork runs past the end",
         [&] {
             auto b = macBinary();
             Put32(b, 87, 0x10000);
             // The CRC is made good again after the edit, so the length itself has to be what gets
             // the file refused.
             Put16(b, 124, vorlane::files::carriers::Crc16Xmodem(std::span(b).first(124)));
             return b;
         }},
        {"MacBinary II whose data fork runs past the end",
         [&] {
             auto b = macBinary();
             // Chosen close to the top of 32 bits: adding the 128-byte header in 32-bit arithmetic
             // would wrap to 112 and seem to fit.
             Put32(b, 83, 0xFFFFFFF0);
             Put16(b, 124, vorlane::files::carriers::Crc16Xmodem(std::span(b).first(124)));
             return b;
         }},
        {"MacBinary I with a name too long",
         [] {
             auto b = MacBinary(MacBinaryVersion::kI, "File", "TEXT", "ttxt", 0, kData, {});
             b[1] = 64;
             return b;
         }},
        {"MacBinary I followed by more bytes than its forks",
         [] {
             auto b = MacBinary(MacBinaryVersion::kI, "File", "TEXT", "ttxt", 0, kData, {});
             // A whole block of 128 leaves the size modulo 128 unchanged, so only comparing the
             // size with the fork lengths shows the excess.
             b.resize(b.size() + 128, 'x');
             return b;
         }},
        {"BinHex with a changed character (CRC mismatch)",
         [&] {
             auto b = binHex();
             auto at = b.size() - 20;  // inside the resource fork's encoding
             // Both letters belong to the BinHex alphabet, so the text still decodes and only a
             // CRC can show the change. The choice between them ensures that the character really
             // differs.
             b[at] = b[at] == 'A' ? 'B' : 'A';
             return b;
         }},
        {"BinHex cut short",
         [&] {
             auto b = binHex();
             b.resize(b.size() / 2);
             return b;
         }},
        {"BinHex with a character outside its alphabet",
         [&] {
             auto b = binHex();
             // 7 is the one digit that the BinHex alphabet leaves out.
             b[b.size() / 2] = '7';
             return b;
         }},
        {"BinHex claiming forks far larger than its text",
         [] { return Bytes(BinHex("F", "TEXT", "ttxt", 0, kData, {}, 0x7FFFFFFF)); }},
        {"BinHex whose forks are shorter than its header says",
         [] { return Bytes(BinHex("F", "TEXT", "ttxt", 0, kData, {}, 1000)); }},
        {"AppleSingle with an entry past the end",
         [] {
             auto b = AppleSingle({{9, FinderInfoBytes("TEXT", "ttxt", 0x0100)}, {1, kData}});
             // The header takes 26 bytes and each entry 12 (id, offset, length), so the second
             // entry's length is at 26 + 12 + 8 = 46.
             Put32(b, 26 + 12 + 8, 0x1000);  // the data fork entry's length
             return b;
         }},
        {"AppleSingle with more entries than the file holds",
         [] {
             auto b = AppleSingle({{1, kData}});
             // The entry count is at 24; 65535 entries would need a table of 786420 bytes.
             Put16(b, 24, 0xFFFF);
             return b;
         }},
        {"bare fork with its map cut short",
         [] {
             auto b = SoundFork();
             b.pop_back();
             return b;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const auto file = dir.path() / "file";
        auto bytes = c.bytes();
        WriteFile(file, bytes);
        ExpectPlain(ReadMacFile(file), file);
    }
}

// A damaged resource fork inside an intact container is left out; the rest stays.
TEST(Containers, DamagedForkInsideAnIntactContainerIsLeftOut) {
    auto fork = SoundFork();
    Put32(fork, 4, 0xFFFFFF00);  // map offset past the end
    TempFolder dir;
    const auto file = dir.path() / "file";
    // The container is built around the fork after it was damaged, so its own header and CRC are
    // right and only the fork is at fault.
    WriteFile(file, MacBinary(MacBinaryVersion::kIII, "File", "TEXT", "ttxt", 0, kData, fork));
    auto parts = ReadMacFile(file);
    EXPECT_EQ(parts.carrier, "macbinary");
    ExpectFinderInfo(parts, "TEXT", "ttxt");
    EXPECT_FALSE(parts.resourceFork);
    EXPECT_EQ(DataOf(parts), kData);
}

// The name goes into the shell line as it is, so pass a plain command name.
bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// macutils' macunpack splits MacBinary files on its own: its forks must be ours.
TEST(Containers, MacBinaryAgreesWithMacunpack) {
    if (!HaveTool("macunpack"))
        GTEST_SKIP() << "macunpack (macutils) is not installed";
    // 300 is no multiple of 128, so 84 bytes of padding come before the resource fork, and a
    // reader that forgot them would start that fork too early.
    ByteVector data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    for (auto version : {MacBinaryVersion::kI, MacBinaryVersion::kII, MacBinaryVersion::kIII}) {
        SCOPED_TRACE(int(version));
        TempFolder dir;
        const auto file = dir.path() / "sample.bin";
        WriteFile(file, MacBinary(version, "sample", "TEXT", "ttxt", 0, data, SoundFork()));
        // macunpack writes into the current folder; the cd happens in the child shell and leaves
        // the test's own folder alone.
        const std::string command =
            "cd '" + dir.path().string() + "' && macunpack -3 sample.bin >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        auto parts = ReadMacFile(file);
        EXPECT_EQ(DataOf(parts), ReadFile(dir.path() / "sample.data"));
        // Must stop the test here, for the next line dereferences the optional.
        ASSERT_TRUE(parts.resourceFork);
        EXPECT_EQ(*parts.resourceFork, ReadFile(dir.path() / "sample.rsrc"));
    }
}

}  // namespace
