// 'dcmp' 1: the System's decompressor for resources of mostly unaligned bytes (text), with a
// type-8 header. Each chunk starts with a tag byte:
//   0x00-0x1F  literal of n + 1 bytes, n in the low nibble; from 0x10 on the literal is also
//              kept for back-references
//   0x20-0xCF  back-reference to kept literal tag - 0x20
//   0xD0, 0xD1 literal whose length is the next byte (0xD1: kept)
//   0xD2       back-reference to kept literal 0xB0 + the next byte
//   0xD5-0xFD  one word from a fixed table of common words
//   0xFE       an extended code: 0x02 repeats a byte (value and count less one, both of
//              'dcmp' 0's variable length)
//   0xFF       the end
#include "resources/DcmpStreams.h"

namespace vorlane::resources::dcmp {
namespace {

constexpr uint16_t kConstantWords[41] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x2E01, 0x3E01, 0x0101, 0x1E01, 0xFFFF, 0x0E01, 0x3100,
    0x1112, 0x0107, 0x3332, 0x1239, 0xED10, 0x0127, 0x2322, 0x0137, 0x0706, 0x0117, 0x0123,
    0x00FF, 0x002F, 0x070E, 0xFD3C, 0x0135, 0x0115, 0x0102, 0x0007, 0x003E, 0x05D5, 0x0201,
    0x0607, 0x0708, 0x3001, 0x0133, 0x0010, 0x1716, 0x373E, 0x3637,
};

bool Literal(Input& in, Output& out, size_t length, bool keep, std::vector<Kept>& kept) {
    std::span<const uint8_t> literal;
    if (!in.Take(length, &literal))
        return false;
    if (keep)
        kept.push_back({out.Size(), literal.size()});
    return out.Put(literal);
}

bool BackReference(const std::vector<Kept>& kept, size_t index, Output& out) {
    return index < kept.size() && out.Again(kept[index].offset, kept[index].length);
}

bool Extended(Input& in, Output& out) {
    uint8_t code;
    int32_t value, countLessOne;
    if (!in.Byte(&code) || code != 0x02 || !in.VarInt(&value) || !in.VarInt(&countLessOne))
        return false;
    if (value < 0 || value > 0xFF || countLessOne < 0)
        return false;
    const uint8_t byte = uint8_t(value);
    return out.Repeat(std::span(&byte, 1), uint64_t(countLessOne) + 1);
}

}  // namespace

bool ExpandDcmp1(std::span<const uint8_t> stream, size_t length, std::vector<uint8_t>& bytes) {
    Input in(stream);
    Output out(bytes, length);
    std::vector<Kept> kept;
    for (;;) {
        uint8_t tag, next;
        if (!in.Byte(&tag))
            return false;  // ended without its end code
        bool ok = true;
        if (tag <= 0x1F) {
            ok = Literal(in, out, (tag & 0x0F) + 1u, tag >= 0x10, kept);
        } else if (tag <= 0xCF) {
            ok = BackReference(kept, tag - 0x20, out);
        } else if (tag <= 0xD1) {
            ok = in.Byte(&next) && Literal(in, out, next, tag == 0xD1, kept);
        } else if (tag == 0xD2) {
            ok = in.Byte(&next) && BackReference(kept, 0xB0 + size_t(next), out);
        } else if (tag >= 0xD5 && tag <= 0xFD) {
            ok = out.PutWord(kConstantWords[tag - 0xD5]);
        } else if (tag == 0xFE) {
            ok = Extended(in, out);
        } else if (tag == 0xFF) {
            break;
        } else {
            ok = false;  // 0xD3 and 0xD4 mean nothing
        }
        if (!ok)
            return false;
    }
    return in.AtEnd() && bytes.size() == length;  // nothing may follow the end code
}

}  // namespace vorlane::resources::dcmp
