// Writers of the carrier formats for tests: each builds the bytes a real tool would write,
// from the documented layouts, so the reader can be checked against known contents.
#pragma once

#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../../resources/ForkBuilder.h"
#include "files/carriers/Carrier.h"
#include "files/carriers/MacFile.h"

namespace vorlane::testing {

using ByteVector = std::vector<uint8_t>;

// Type at 0, creator at 4, flags at 8, the rest zero. The size must be at least 10, and both codes
// need four characters. A size below 32 makes a record that is too short on purpose.
inline ByteVector FinderInfoBytes(const char* type, const char* creator, uint16_t flags = 0,
                                  size_t size = 32) {
    ByteVector b(size, 0);
    for (int i = 0; i < 4; ++i) {
        b[size_t(i)] = uint8_t(type[i]);
        b[size_t(4 + i)] = uint8_t(creator[i]);
    }
    Put16(b, 8, flags);
    return b;
}

struct Entry {
    uint32_t id;
    ByteVector bytes;
};

// AppleSingle or AppleDouble version 2: entries laid out in order after the table.
inline ByteVector AppleFile(uint32_t magic, const std::vector<Entry>& entries) {
    // A 26-byte header and 12 bytes for each entry: with two entries the table ends at 50, where
    // the first entry's bytes begin.
    ByteVector b(26 + 12 * entries.size(), 0);
    Put32(b, 0, magic);
    Put32(b, 4, 0x00020000);
    Put16(b, 24, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        Put32(b, 26 + 12 * i, entries[i].id);
        // The offset is the size so far, so it must be written before the bytes are appended.
        // After 32 bytes of Finder information at 50, a fork lands at 82.
        Put32(b, 26 + 12 * i + 4, uint32_t(b.size()));
        Put32(b, 26 + 12 * i + 8, uint32_t(entries[i].bytes.size()));
        b.insert(b.end(), entries[i].bytes.begin(), entries[i].bytes.end());
    }
    return b;
}
inline ByteVector AppleDouble(const std::vector<Entry>& entries) {
    return AppleFile(0x00051607, entries);
}
inline ByteVector AppleSingle(const std::vector<Entry>& entries) {
    return AppleFile(0x00051600, entries);
}

// kI leaves the later header fields zero; kII adds the low flag byte, the version bytes and a CRC;
// kIII adds a signature as well.
enum class MacBinaryVersion { kI, kII, kIII };

inline ByteVector MacBinary(MacBinaryVersion version, const std::string& name, const char* type,
                            const char* creator, uint16_t flags, const ByteVector& data,
                            const ByteVector& rsrc) {
    ByteVector b(128, 0);
    // The name has room for 63 bytes, from offset 2 up to the type at 65; a longer one would be
    // overwritten by the fields that follow.
    b[1] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), b.begin() + 2);
    for (int i = 0; i < 4; ++i) {
        b[size_t(65 + i)] = uint8_t(type[i]);
        b[size_t(69 + i)] = uint8_t(creator[i]);
    }
    // The flags are split: the high byte goes here, the low byte to 101, and kI leaves the low one
    // out.
    b[73] = uint8_t(flags >> 8);
    Put32(b, 83, uint32_t(data.size()));
    Put32(b, 87, uint32_t(rsrc.size()));
    if (version != MacBinaryVersion::kI) {
        b[101] = uint8_t(flags);
        if (version == MacBinaryVersion::kIII) {
            b[102] = 'm', b[103] = 'B', b[104] = 'I', b[105] = 'N';
        }
        b[122] = version == MacBinaryVersion::kIII ? 130 : 129;
        b[123] = 129;
        // The CRC covers the first 124 bytes, so every field before it must already be in place.
        Put16(b, 124, files::carriers::Crc16Xmodem(std::span(b).first(124)));
    }
    // Rounds up to a multiple of 128: 17 data bytes end at 145 and are padded to 256, where the
    // resource fork starts. An exact multiple, or an empty fork, adds nothing.
    auto pad = [&b] { b.resize((b.size() + 127) / 128 * 128, 0); };
    b.insert(b.end(), data.begin(), data.end());
    pad();
    b.insert(b.end(), rsrc.begin(), rsrc.end());
    pad();
    return b;
}

// BinHex 4.0 text: header and forks with their CRCs, run-length encoded, in 64-column lines.
// claimed, when given, replaces the fork lengths written in the header (with a matching CRC).
inline std::string BinHex(const std::string& name, const char* type, const char* creator,
                          uint16_t flags, const ByteVector& data, const ByteVector& rsrc,
                          std::optional<uint32_t> claimed = std::nullopt) {
    ByteVector plain;
    // Each part is followed by its own CRC, high byte first; an empty fork still gets one.
    auto part = [&plain](const ByteVector& p) {
        plain.insert(plain.end(), p.begin(), p.end());
        uint16_t crc = files::carriers::Crc16Xmodem(p);
        plain.push_back(uint8_t(crc >> 8));
        plain.push_back(uint8_t(crc));
    };
    ByteVector header{uint8_t(name.size())};
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(0);
    for (int i = 0; i < 4; ++i)
        header.push_back(uint8_t(type[i]));
    for (int i = 0; i < 4; ++i)
        header.push_back(uint8_t(creator[i]));
    Append16(header, flags);
    // A claimed length changes only the header; the forks below are written in full, so the two
    // disagree.
    Append32(header, claimed ? *claimed : uint32_t(data.size()));
    Append32(header, claimed ? *claimed : uint32_t(rsrc.size()));
    part(header);
    part(data);
    part(rsrc);

    ByteVector rle;
    // A run of three or more becomes the byte, 0x90 and the count: five 0x41 give 41 90 05. A run
    // of two is written out, since the marker and count would take as much room.
    for (size_t i = 0; i < plain.size();) {
        size_t run = 1;
        // The count is a single byte, so a longer run is split at 255.
        while (i + run < plain.size() && plain[i + run] == plain[i] && run < 255)
            ++run;
        rle.push_back(plain[i]);
        // A literal 0x90 is marked by a zero after it, and this must come before any count: four
        // of them give 90 00 90 04.
        if (plain[i] == 0x90)
            rle.push_back(0);
        if (run >= 3) {
            rle.push_back(0x90);
            rle.push_back(uint8_t(run));
            i += run;
        } else {
            i += 1;
        }
    }
    static const char* kAlphabet =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string chars;
    uint32_t bits = 0;
    int count = 0;
    // Three bytes make four characters. Bits already used stay in the upper part and are masked
    // off by 63.
    for (uint8_t byte : rle) {
        bits = bits << 8 | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            chars += kAlphabet[(bits >> count) & 63];
        }
    }
    // Two or four bits can be left over; they are moved to the top of the last character and
    // filled up with zeros.
    if (count > 0)
        chars += kAlphabet[(bits << (6 - count)) & 63];
    std::string text = "(This file must be converted with BinHex 4.0)\n:";
    for (size_t i = 0; i < chars.size(); ++i) {
        // The opening colon counts as a column, so the first line takes 63 characters and the
        // later ones 64.
        if (i > 0 && (i + 1) % 64 == 0)
            text += '\n';
        text += chars[i];
    }
    return text + ":\n";
}

// Missing parent folders are made. An existing file is emptied and written in place, so it remains
// the same file.
inline void WriteFile(const std::filesystem::path& p, const ByteVector& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
    WriteFile(p, ByteVector(text.begin(), text.end()));
}
inline ByteVector ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The data fork's bytes, wherever the carrier left them.
inline ByteVector DataOf(const files::MacFileParts& parts) {
    if (parts.dataFork.bytes)
        return *parts.dataFork.bytes;
    ByteVector all = ReadFile(parts.dataFork.path);
    // A range beyond the file gives no bytes, so a comparison fails instead of reading past the
    // end.
    if (parts.dataFork.offset + parts.dataFork.length > all.size())
        return {};
    return ByteVector(all.begin() + ptrdiff_t(parts.dataFork.offset),
                      all.begin() + ptrdiff_t(parts.dataFork.offset + parts.dataFork.length));
}

// A fresh folder under the build tree (an ext4 file system with user attributes here).
class TempFolder {
  public:
    TempFolder() {
        std::filesystem::path base = std::filesystem::path(VORLANE_BINARY_DIR) / "test-tmp";
        std::filesystem::create_directories(base);
        std::string tmpl = (base / "carriers-XXXXXX").string();
        // mkdtemp writes the unique name over the X's, so it needs the string's own buffer.
        path_ = mkdtemp(tmpl.data());
    }
    ~TempFolder() {
        // With an error code the removal reports no failure by throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Creates the attribute or replaces it. False also when the file system has no user attributes,
// which tests use to skip.
inline bool SetAttribute(const std::filesystem::path& p, const char* name, const ByteVector& v) {
    return setxattr(p.c_str(), name, v.data(), v.size(), 0) == 0;
}

}  // namespace vorlane::testing
