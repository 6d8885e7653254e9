// 'dcmp' 0: the System's decompressor for resources of mostly 2- and 4-byte units (code,
// bitmaps, sounds), with a type-8 header. Each chunk starts with a tag byte:
//   0x00-0x1F  literal of 2n bytes, n in the low nibble (0: n in the next byte); from 0x10
//              on the literal is also kept for back-references
//   0x20-0x22  back-reference to kept literal 0x28 + the next byte (0x21: + 0x100 more),
//              or 0x28 + the next two bytes (0x22)
//   0x23-0x4A  back-reference to kept literal tag - 0x23
//   0x4B-0xFD  one word from a fixed table of common words
//   0xFE       an extended code, named by the next byte (below)
//   0xFF       the end
// Almost every code makes whole words, so a resource of odd length is stored one byte
// longer; the header's length is the true one, and the extra byte is dropped.
#include "resources/DcmpStreams.h"

namespace vorlane::resources::dcmp {
namespace {

constexpr uint16_t kConstantWords[179] = {
    0x0000, 0x4EBA, 0x0008, 0x4E75, 0x000C, 0x4EAD, 0x2053, 0x2F0B, 0x6100, 0x0010, 0x7000, 0x2F00,
    0x486E, 0x2050, 0x206E, 0x2F2E, 0xFFFC, 0x48E7, 0x3F3C, 0x0004, 0xFFF8, 0x2F0C, 0x2006, 0x4EED,
    0x4E56, 0x2068, 0x4E5E, 0x0001, 0x588F, 0x4FEF, 0x0002, 0x0018, 0x6000, 0xFFFF, 0x508F, 0x4E90,
    0x0006, 0x266E, 0x0014, 0xFFF4, 0x4CEE, 0x000A, 0x000E, 0x41EE, 0x4CDF, 0x48C0, 0xFFF0, 0x2D40,
    0x0012, 0x302E, 0x7001, 0x2F28, 0x2054, 0x6700, 0x0020, 0x001C, 0x205F, 0x1800, 0x266F, 0x4878,
    0x0016, 0x41FA, 0x303C, 0x2840, 0x7200, 0x286E, 0x200C, 0x6600, 0x206B, 0x2F07, 0x558F, 0x0028,
    0xFFFE, 0xFFEC, 0x22D8, 0x200B, 0x000F, 0x598F, 0x2F3C, 0xFF00, 0x0118, 0x81E1, 0x4A00, 0x4EB0,
    0xFFE8, 0x48C7, 0x0003, 0x0022, 0x0007, 0x001A, 0x6706, 0x6708, 0x4EF9, 0x0024, 0x2078, 0x0800,
    0x6604, 0x002A, 0x4ED0, 0x3028, 0x265F, 0x6704, 0x0030, 0x43EE, 0x3F00, 0x201F, 0x001E, 0xFFF6,
    0x202E, 0x42A7, 0x2007, 0xFFFA, 0x6002, 0x3D40, 0x0C40, 0x6606, 0x0026, 0x2D48, 0x2F01, 0x70FF,
    0x6004, 0x1880, 0x4A40, 0x0040, 0x002C, 0x2F08, 0x0011, 0xFFE4, 0x2140, 0x2640, 0xFFF2, 0x426E,
    0x4EB9, 0x3D7C, 0x0038, 0x000D, 0x6006, 0x422E, 0x203C, 0x670C, 0x2D68, 0x6608, 0x4A2E, 0x4AAE,
    0x002E, 0x4840, 0x225F, 0x2200, 0x670A, 0x3007, 0x4267, 0x0032, 0x2028, 0x0009, 0x487A, 0x0200,
    0x2F2B, 0x0005, 0x226E, 0x6602, 0xE580, 0x670E, 0x660A, 0x0050, 0x3E00, 0x660C, 0x2E00, 0xFFEE,
    0x206D, 0x2040, 0xFFE0, 0x5340, 0x6008, 0x0480, 0x0068, 0x0B7C, 0x4400, 0x41E8, 0x4841,
};

constexpr uint16_t kLoadSegment = 0xA9F0;  // the trap ending each jump-table entry
constexpr uint16_t kPushWord = 0x3F3C;     // pushes the segment number that follows

// 0xFE 0x00: segment loader jump-table entries (as 'CODE' 0 holds them). The entries share
// one segment number; the first entry's address is written by the chunk before, the next
// one's is given, and each later one is a difference, stored 6 higher, from the one before.
bool JumpTable(Input& in, Output& out) {
    int32_t segment, count, address;
    if (!in.VarInt(&segment) || !in.VarInt(&count) || count <= 0 || !in.VarInt(&address))
        return false;
    auto entry = [&](bool withAddress) {
        return (!withAddress || out.PutWord(uint16_t(address))) && out.PutWord(kPushWord) &&
               out.PutWord(uint16_t(segment)) && out.PutWord(kLoadSegment);
    };
    if (!entry(false) || !entry(true))
        return false;
    for (int32_t i = 1; i < count; ++i) {
        int32_t delta;
        if (!in.VarInt(&delta))
            return false;
        address = int32_t(uint16_t(uint32_t(address) + uint32_t(delta) - 6u));
        if (!entry(true))
            return false;
    }
    return true;
}

// 0xFE 0x02 and 0x03: a byte (or word) repeated; the count is stored less one.
bool Run(Input& in, Output& out, size_t unit) {
    int32_t value, countLessOne;
    if (!in.VarInt(&value) || !in.VarInt(&countLessOne) || countLessOne < 0)
        return false;
    if (value < 0 || uint32_t(value) >> (8 * unit) != 0)
        return false;
    const uint8_t bytes[2] = {uint8_t(unit == 2 ? value >> 8 : value), uint8_t(value)};
    return out.Repeat(std::span(bytes, unit), uint64_t(countLessOne) + 1);
}

// 0xFE 0x04: words, the first given, each later one a signed byte's difference from the one
// before. 0xFE 0x06: the same for longs, with variable-length differences.
bool WordDeltas(Input& in, Output& out) {
    int32_t first, count;
    if (!in.VarInt(&first) || first < -0x8000 || first > 0x7FFF || !in.VarInt(&count) ||
        count < 0 || !out.PutWord(uint16_t(first)))
        return false;
    uint16_t value = uint16_t(first);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t delta;
        if (!in.Byte(&delta))
            return false;
        value = uint16_t(value + int8_t(delta));
        if (!out.PutWord(value))
            return false;
    }
    return true;
}

bool LongDeltas(Input& in, Output& out) {
    int32_t first, count;
    if (!in.VarInt(&first) || !in.VarInt(&count) || count < 0 || !out.PutLong(uint32_t(first)))
        return false;
    uint32_t value = uint32_t(first);
    for (int32_t i = 0; i < count; ++i) {
        int32_t delta;
        if (!in.VarInt(&delta))
            return false;
        value += uint32_t(delta);
        if (!out.PutLong(value))
            return false;
    }
    return true;
}

bool Extended(Input& in, Output& out) {
    uint8_t code;
    if (!in.Byte(&code))
        return false;
    switch (code) {
        case 0x00:
            return JumpTable(in, out);
        case 0x02:
            return Run(in, out, 1);
        case 0x03:
            return Run(in, out, 2);
        case 0x04:
            return WordDeltas(in, out);
        case 0x06:
            return LongDeltas(in, out);
        default:
            return false;
    }
}

bool BackReference(const std::vector<Kept>& kept, size_t index, Output& out) {
    return index < kept.size() && out.Again(kept[index].offset, kept[index].length);
}

}  // namespace

bool ExpandDcmp0(std::span<const uint8_t> stream, size_t length, std::vector<uint8_t>& bytes) {
    Input in(stream);
    Output out(bytes, length + (length & 1));
    std::vector<Kept> kept;
    for (;;) {
        uint8_t tag;
        if (!in.Byte(&tag))
            return false;  // ended without its end code
        if (tag <= 0x1F) {
            uint8_t words = tag & 0x0F;
            if (words == 0 && !in.Byte(&words))
                return false;
            std::span<const uint8_t> literal;
            if (!in.Take(2 * size_t(words), &literal))
                return false;
            if (tag >= 0x10)
                kept.push_back({out.Size(), literal.size()});
            if (!out.Put(literal))
                return false;
        } else if (tag <= 0x21) {
            uint8_t low;
            if (!in.Byte(&low) ||
                !BackReference(kept, 0x28 + size_t(tag - 0x20) * 0x100 + low, out))
                return false;
        } else if (tag == 0x22) {
            uint16_t index;
            if (!in.Word(&index) || !BackReference(kept, 0x28 + size_t(index), out))
                return false;
        } else if (tag <= 0x4A) {
            if (!BackReference(kept, tag - 0x23, out))
                return false;
        } else if (tag <= 0xFD) {
            if (!out.PutWord(kConstantWords[tag - 0x4B]))
                return false;
        } else if (tag == 0xFE) {
            if (!Extended(in, out))
                return false;
        } else {
            break;  // 0xFF: the end
        }
    }
    if (!in.AtEnd())
        return false;  // more follows the end code
    if (out.Size() == length + 1 && (length & 1))
        bytes.pop_back();  // the pad byte of an odd length
    return bytes.size() == length;
}

}  // namespace vorlane::resources::dcmp
