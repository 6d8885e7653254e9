// Encoders for the three compressed-resource formats the Resource Manager reads ('dcmp' 0, 1
// and 2), written from the formats' descriptions for the tests: greedy, not small, but using
// every kind of code where the input allows, and counting which codes they wrote so that a
// test can show its vectors reach each of them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorlane::testing::dcmp {

using Bytes = std::vector<uint8_t>;

namespace tables {
// Dcmp0Encoder writes a word found here as one byte, 0x4B plus its index, so the order of the
// entries is part of the format. The last index, 178, gives 0xFD, just below 0xFE, which starts an
// extended code, and 0xFF, which ends the stream.
inline constexpr uint16_t kDcmp0Words[179] = {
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

// Works like the table above but from 0xD5: index 4, the word 0x2E01, is written as 0xD9. The 41
// entries end at 0xFD, and one more would collide with the 0xFE prefix.
inline constexpr uint16_t kDcmp1Words[41] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x2E01, 0x3E01, 0x0101, 0x1E01, 0xFFFF, 0x0E01, 0x3100,
    0x1112, 0x0107, 0x3332, 0x1239, 0xED10, 0x0127, 0x2322, 0x0137, 0x0706, 0x0117, 0x0123,
    0x00FF, 0x002F, 0x070E, 0xFD3C, 0x0135, 0x0115, 0x0102, 0x0007, 0x003E, 0x05D5, 0x0201,
    0x0607, 0x0708, 0x3001, 0x0133, 0x0010, 0x1716, 0x373E, 0x3637,
};

// The index itself is the byte written, so the 256 entries use up every value of that byte.
// EncodeDcmp2 falls back on this table when the stream carries none of its own.
inline constexpr uint16_t kDcmp2Words[256] = {
    0x0000, 0x0008, 0x4EBA, 0x206E, 0x4E75, 0x000C, 0x0004, 0x7000, 0x0010, 0x0002, 0x486E, 0xFFFC,
    0x6000, 0x0001, 0x48E7, 0x2F2E, 0x4E56, 0x0006, 0x4E5E, 0x2F00, 0x6100, 0xFFF8, 0x2F0B, 0xFFFF,
    0x0014, 0x000A, 0x0018, 0x205F, 0x000E, 0x2050, 0x3F3C, 0xFFF4, 0x4CEE, 0x302E, 0x6700, 0x4CDF,
    0x266E, 0x0012, 0x001C, 0x4267, 0xFFF0, 0x303C, 0x2F0C, 0x0003, 0x4ED0, 0x0020, 0x7001, 0x0016,
    0x2D40, 0x48C0, 0x2078, 0x7200, 0x588F, 0x6600, 0x4FEF, 0x42A7, 0x6706, 0xFFFA, 0x558F, 0x286E,
    0x3F00, 0xFFFE, 0x2F3C, 0x6704, 0x598F, 0x206B, 0x0024, 0x201F, 0x41FA, 0x81E1, 0x6604, 0x6708,
    0x001A, 0x4EB9, 0x508F, 0x202E, 0x0007, 0x4EB0, 0xFFF2, 0x3D40, 0x001E, 0x2068, 0x6606, 0xFFF6,
    0x4EF9, 0x0800, 0x0C40, 0x3D7C, 0xFFEC, 0x0005, 0x203C, 0xFFE8, 0xDEFC, 0x4A2E, 0x0030, 0x0028,
    0x2F08, 0x200B, 0x6002, 0x426E, 0x2D48, 0x2053, 0x2040, 0x1800, 0x6004, 0x41EE, 0x2F28, 0x2F01,
    0x670A, 0x4840, 0x2007, 0x6608, 0x0118, 0x2F07, 0x3028, 0x3F2E, 0x302B, 0x226E, 0x2F2B, 0x002C,
    0x670C, 0x225F, 0x6006, 0x00FF, 0x3007, 0xFFEE, 0x5340, 0x0040, 0xFFE4, 0x4A40, 0x660A, 0x000F,
    0x4EAD, 0x70FF, 0x22D8, 0x486B, 0x0022, 0x204B, 0x670E, 0x4AAE, 0x4E90, 0xFFE0, 0xFFC0, 0x002A,
    0x2740, 0x6702, 0x51C8, 0x02B6, 0x487A, 0x2278, 0xB06E, 0xFFE6, 0x0009, 0x322E, 0x3E00, 0x4841,
    0xFFEA, 0x43EE, 0x4E71, 0x7400, 0x2F2C, 0x206C, 0x003C, 0x0026, 0x0050, 0x1880, 0x301F, 0x2200,
    0x660C, 0xFFDA, 0x0038, 0x6602, 0x302C, 0x200C, 0x2D6E, 0x4240, 0xFFE2, 0xA9F0, 0xFF00, 0x377C,
    0xE580, 0xFFDC, 0x4868, 0x594F, 0x0034, 0x3E1F, 0x6008, 0x2F06, 0xFFDE, 0x600A, 0x7002, 0x0032,
    0xFFCC, 0x0080, 0x2251, 0x101F, 0x317C, 0xA029, 0xFFD8, 0x5240, 0x0100, 0x6710, 0xA023, 0xFFCE,
    0xFFD4, 0x2006, 0x4878, 0x002E, 0x504F, 0x43FA, 0x6712, 0x7600, 0x41E8, 0x4A6E, 0x20D9, 0x005A,
    0x7FFF, 0x51CA, 0x005C, 0x2E00, 0x0240, 0x48C7, 0x6714, 0x0C80, 0x2E9F, 0xFFD6, 0x8000, 0x1000,
    0x4842, 0x4A6B, 0xFFD2, 0x0048, 0x4A47, 0x4ED1, 0x206F, 0x0041, 0x600C, 0x2A78, 0x422E, 0x3200,
    0x6574, 0x6716, 0x0044, 0x486D, 0x2008, 0x486C, 0x0B7C, 0x2640, 0x0400, 0x0068, 0x206D, 0x000D,
    0x2A40, 0x000B, 0x003E, 0x0220,
};
}  // namespace tables

// Which codes an encoder wrote, by name ("literal", "back-reference 0x22", ...).
using Codes = std::map<std::string, int>;

// Big-endian whatever the host's byte order. There is no bounds check, so the caller must know
// that at + 1 lies inside b.
inline uint16_t WordAt(const Bytes& b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}
inline uint32_t LongAt(const Bytes& b, size_t at) {
    return uint32_t(WordAt(b, at)) << 16 | WordAt(b, at + 2);
}
// Stores just the low 16 bits of v, which lets VarInt and the back-reference codes pass wider
// values without masking them.
inline void Word(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void Long(Bytes& b, uint32_t v) {
    Word(b, v >> 16);
    Word(b, v);
}

// The variable-length integer of the extended codes, in its shortest form.
inline void VarInt(Bytes& b, int64_t v) {
    // A clear top bit marks the one-byte form, so it ends at 0x7F.
    if (v >= 0 && v <= 0x7F) {
        b.push_back(uint8_t(v));
    } else if (v >= -0x4000 && v <= 0x3EFF) {
        // The bias maps -0x4000 to 0x8000 and 0x3EFF to 0xFEFF. The first byte thus lies between
        // 0x80 and 0xFE and can't be taken for the one-byte form or for the 0xFF that opens the
        // five-byte one. For example, 0x80 becomes C0 80 and -1 becomes BF FF.
        Word(b, uint32_t(v + 0xC000));
    } else {
        // Values outside both ranges take five bytes, negative ones in two's complement: 0x3F3C
        // becomes FF 00 00 3F 3C.
        b.push_back(0xFF);
        Long(b, uint32_t(v));
    }
}

template <size_t N>
std::optional<uint8_t> IndexOf(const uint16_t (&table)[N], uint16_t w) {
    // The first match wins. The cast to a byte loses nothing as long as N is at most 256.
    for (size_t i = 0; i < N; ++i) {
        if (table[i] == w)
            return uint8_t(i);
    }
    return std::nullopt;
}

// The 18-byte header: type 8 ('dcmp' 0 and 1) or type 9 ('dcmp' 2, with its parameters).
inline Bytes Type8Header(int16_t dcmp, uint32_t length) {
    // length is the size of the expanded data without any pad byte. The fields add up to the 18
    // bytes that the header states as its own size.
    Bytes h;
    Long(h, 0xA89F6572);
    Word(h, 18);
    h.push_back(8);
    h.push_back(1);
    Long(h, length);
    h.push_back(0);  // working buffer fraction: not used by a decompressor into a new buffer
    h.push_back(0);  // expansion buffer size: likewise
    Word(h, uint16_t(dcmp));
    Word(h, 0);
    return h;
}
// Here the dcmp number follows the length directly, two bytes earlier than in a type 8 header. In
// flags, 1 means that a table follows the header and 2 that the words come in bitmap runs.
inline Bytes Type9Header(int16_t dcmp, uint32_t length, uint8_t tableCountLessOne, uint8_t flags) {
    Bytes h;
    Long(h, 0xA89F6572);
    Word(h, 18);
    h.push_back(9);
    h.push_back(1);
    Long(h, length);
    Word(h, uint16_t(dcmp));
    Word(h, 0);
    h.push_back(tableCountLessOne);
    h.push_back(flags);
    return h;
}

// Literals kept for back-references, by their bytes.
class KeptLiterals {
  public:
    // Looks up the whole contents and gives the number under which they were kept, from which the
    // Flush methods build their back-reference codes.
    std::optional<size_t> Find(const Bytes& literal) const {
        auto found = index_.find(literal);
        return found == index_.end() ? std::nullopt : std::optional(found->second);
    }
    // emplace leaves an existing entry as it is, but count_ goes up all the same. Both Flush
    // methods call this only after Find came back empty, which keeps the numbers equal to the
    // order of the kept literals in the stream.
    void Keep(const Bytes& literal) { index_.emplace(literal, count_++); }

  private:
    std::map<Bytes, size_t> index_;
    size_t count_ = 0;
};

// ---- 'dcmp' 0 -----------------------------------------------------------------------------

class Dcmp0Encoder {
  public:
    // The counts belong to the caller and must outlive the encoder. kept_ is not cleared by
    // Encode, so each stream needs an encoder of its own, or its back-references could name
    // literals of an earlier stream.
    explicit Dcmp0Encoder(Codes& codes) : codes_(codes) {}

    // Walks the input word by word, gathering words without a code of their own in literal. When
    // Special finds a code, the pending literal is flushed first, because its bytes come before
    // those the code stands for.
    Bytes Encode(Bytes plain) {
        const size_t length = plain.size();
        if (plain.size() & 1)
            plain.push_back(0);  // the pad byte of an odd length
        in_ = plain;
        out_ = Type8Header(0, uint32_t(length));
        size_t at = 0;
        Bytes literal;
        while (at < in_.size()) {
            size_t used = Special(at);
            // A literal's length is written as one byte counting words, hence the limit of 255
            // words. Once it is full, the loop flushes it and looks at the same position again.
            if (used == 0 && literal.size() < 2 * 255) {
                literal.insert(literal.end(), in_.begin() + at, in_.begin() + at + 2);
                at += 2;
                continue;
            }
            Flush(literal);
            if (used == 0)
                continue;  // the literal was full
            out_.insert(out_.end(), code_.begin(), code_.end());
            at += used;
        }
        Flush(literal);
        // 0xFF ends the stream. No other code starts with it, since the constant words stop at
        // 0xFD.
        out_.push_back(0xFF);
        return out_;
    }

  private:
    void Count(const char* code) { ++codes_[code]; }

    // Puts in code_ a code for what starts at at when one fits better than a literal; the
    // bytes it stands for, or 0.
    size_t Special(size_t at) {
        // code_ is scratch space that Encode copies out after the flush, so Flush must not touch
        // it. The tests below run in order and the first that fits wins, even if a later one would
        // cover more bytes.
        code_.clear();
        const size_t left = in_.size() - at;
        // Fourteen bytes are the six of the head plus one entry of eight, the smallest table
        // JumpTable accepts. When it returns 0 it has left code_ empty, so the other tests can go
        // on.
        if (left >= 14 && WordAt(in_, at) == 0x3F3C && WordAt(in_, at + 4) == 0xA9F0)
            if (size_t used = JumpTable(at))
                return used;
        size_t run = 1;
        while (at + run < in_.size() && in_[at + run] == in_[at])
            ++run;
        if (run >= 6) {
            // Encode reads whole words from at, so each code must cover an even number of bytes. A
            // run of seven is cut to six, and the seventh byte starts the next word.
            run &= ~size_t(1);  // stay on words
            code_.insert(code_.end(), {0xFE, 0x02});
            VarInt(code_, in_[at]);
            // The count is stored less one: six zero bytes become FE 02 00 05.
            VarInt(code_, int64_t(run) - 1);
            Count("repeat byte");
            return run;
        }
        size_t words = 1;
        while (at + 2 * words + 2 <= in_.size() && WordAt(in_, at + 2 * words) == WordAt(in_, at))
            ++words;
        // A word of two equal bytes repeated three times was already taken as a byte run, so the
        // words arriving here have two different bytes.
        if (words >= 3) {
            code_.insert(code_.end(), {0xFE, 0x03});
            VarInt(code_, WordAt(in_, at));
            VarInt(code_, int64_t(words) - 1);
            Count("repeat word");
            return 2 * words;
        }
        if (size_t used = LongDeltas(at))
            return used;
        if (size_t used = WordDeltas(at))
            return used;
        if (auto index = IndexOf(tables::kDcmp0Words, WordAt(in_, at))) {
            // 0x4EBA, at index 1, becomes the single byte 0x4C.
            code_.push_back(uint8_t(0x4B + *index));
            Count("constant word");
            return 2;
        }
        return 0;
    }

    // Matches a head of 3F3C, segment, A9F0, followed by entries of an address and the same three
    // words. It stops at the first entry that differs, for instance in its segment, and covers 6
    // bytes plus 8 for each entry: 22 for two.
    size_t JumpTable(size_t at) {
        const uint16_t segment = WordAt(in_, at + 2);
        auto entryAt = [&](size_t p) {
            return p + 8 <= in_.size() && WordAt(in_, p + 2) == 0x3F3C &&
                   WordAt(in_, p + 4) == segment && WordAt(in_, p + 6) == 0xA9F0;
        };
        std::vector<uint16_t> addresses;
        for (size_t p = at + 6; entryAt(p); p += 8)
            addresses.push_back(WordAt(in_, p));
        if (addresses.empty())
            return 0;
        code_.insert(code_.end(), {0xFE, 0x00});
        VarInt(code_, segment);
        VarInt(code_, int64_t(addresses.size()));
        // The first address is written whole and the later ones as the difference from the one
        // before plus 6: 0x0022 followed by 0x002A gives 0x22 and then 0x0E.
        VarInt(code_, addresses[0]);
        for (size_t i = 1; i < addresses.size(); ++i)
            VarInt(code_, int64_t(addresses[i]) - addresses[i - 1] + 6);
        Count("jump table");
        return 6 + 8 * addresses.size();
    }

    // Takes words whose steps each fit a signed byte. At least six are needed, so that the prefix,
    // first word and count are spread over enough one-byte steps.
    size_t WordDeltas(size_t at) {
        size_t n = 1;
        while (at + 2 * n + 2 <= in_.size()) {
            // The cast to int16_t makes the step wrap at 16 bits, so 0xFFFF followed by 0x0001 is
            // a step of 2. A step of 0 ends the run, which leaves repeated words to the repeat
            // code.
            const int d = int16_t(WordAt(in_, at + 2 * n) - WordAt(in_, at + 2 * n - 2));
            if (d < -128 || d > 127 || d == 0)
                break;
            ++n;
        }
        if (n < 6)
            return 0;
        code_.insert(code_.end(), {0xFE, 0x04});
        // Signed here, unlike in the repeat code, so that 0xFFFE goes out as -2 in two bytes
        // instead of five.
        VarInt(code_, int16_t(WordAt(in_, at)));
        VarInt(code_, int64_t(n) - 1);
        for (size_t i = 1; i < n; ++i)
            code_.push_back(uint8_t(WordAt(in_, at + 2 * i) - WordAt(in_, at + 2 * i - 2)));
        Count("word deltas");
        return 2 * n;
    }

    // Longs that grow by more than a byte's difference (offsets, times) but less than 0x4000.
    size_t LongDeltas(size_t at) {
        // n counts the longs including the first, so there are n - 1 differences. The run may
        // start at any word, not just at a multiple of four.
        size_t n = 1;
        while (at + 4 * n + 4 <= in_.size()) {
            const int64_t d = int32_t(LongAt(in_, at + 4 * n) - LongAt(in_, at + 4 * n - 4));
            // 0x3EFF is the largest value VarInt writes in two bytes, so each difference takes two
            // bytes for the four of its long.
            if (d < 0x100 || d > 0x3EFF)
                break;
            ++n;
        }
        if (n < 4)
            return 0;
        code_.insert(code_.end(), {0xFE, 0x06});
        VarInt(code_, int32_t(LongAt(in_, at)));
        VarInt(code_, int64_t(n) - 1);
        for (size_t i = 1; i < n; ++i)
            VarInt(code_, int32_t(LongAt(in_, at + 4 * i) - LongAt(in_, at + 4 * i - 4)));
        Count("long deltas");
        return 4 * n;
    }

    // Writes the pending literal as a back-reference if the same bytes were kept before, otherwise
    // in full, and leaves it empty for the caller to refill.
    void Flush(Bytes& literal) {
        if (literal.empty())
            return;
        if (auto index = kept_.Find(literal)) {
            // The first 40 kept literals have one-byte codes from 0x23 to 0x4A, right up to where
            // the constant words begin.
            if (*index < 0x28) {
                out_.push_back(uint8_t(0x23 + *index));
                Count("back-reference 0x23");
            } else if (*index < 0x228) {
                // The ninth bit of the reduced index picks 0x20 or 0x21: index 0x130 less 0x28 is
                // 0x108, written as 21 08.
                out_.push_back(uint8_t(0x20 + ((*index - 0x28) >> 8)));
                out_.push_back(uint8_t(*index - 0x28));
                Count(*index < 0x128 ? "back-reference 0x20" : "back-reference 0x21");
            } else {
                out_.push_back(0x22);
                Word(out_, uint32_t(*index - 0x28));
                Count("back-reference 0x22");
            }
        } else {
            const size_t words = literal.size() / 2;
            // Short ones are worth referring to again, but not single words.
            const bool keep = words > 1 && words <= 16;
            // Up to 15 words fit in the low four bits of the tag. A zero there means that a count
            // byte follows, so a kept literal of 16 words starts with 10 10.
            if (words < 16) {
                out_.push_back(uint8_t((keep ? 0x10 : 0x00) | words));
            } else {
                out_.push_back(keep ? 0x10 : 0x00);
                out_.push_back(uint8_t(words));
            }
            out_.insert(out_.end(), literal.begin(), literal.end());
            Count(keep ? (words < 16 ? "kept literal" : "kept long literal")
                       : (words < 16 ? "literal" : "long literal"));
            if (keep)
                kept_.Keep(literal);
        }
        literal.clear();
    }

    Codes& codes_;
    Bytes in_, out_, code_;
    KeptLiterals kept_;
};

// ---- 'dcmp' 1 -----------------------------------------------------------------------------

class Dcmp1Encoder {
  public:
    explicit Dcmp1Encoder(Codes& codes) : codes_(codes) {}

    // Works in bytes, not words: there is no padding, and codes may start at odd offsets.
    Bytes Encode(const Bytes& plain) {
        in_ = plain;
        out_ = Type8Header(1, uint32_t(plain.size()));
        size_t at = 0;
        Bytes literal;
        while (at < in_.size()) {
            size_t used = Special(at);
            if (used == 0 && literal.size() < 255) {
                literal.push_back(in_[at++]);
                continue;
            }
            // This also serves a literal that has reached 255 bytes, the most its count byte can
            // state. code_ is then empty and used is 0, so nothing is added and the same position
            // is tried again with an empty literal.
            Flush(literal);
            out_.insert(out_.end(), code_.begin(), code_.end());
            at += used;
        }
        Flush(literal);
        out_.push_back(0xFF);
        return out_;
    }

  private:
    void Count(const char* code) { ++codes_[code]; }

    size_t Special(size_t at) {
        code_.clear();
        size_t run = 1;
        while (at + run < in_.size() && in_[at + run] == in_[at])
            ++run;
        // Four bytes are enough here, and the run needs no rounding to an even length.
        if (run >= 4) {
            code_.insert(code_.end(), {0xFE, 0x02});
            VarInt(code_, in_[at]);
            VarInt(code_, int64_t(run) - 1);
            Count("repeat byte");
            return run;
        }
        // The last byte of the input may stand alone, and WordAt would then read past the end.
        if (at + 2 <= in_.size()) {
            if (auto index = IndexOf(tables::kDcmp1Words, WordAt(in_, at))) {
                code_.push_back(uint8_t(0xD5 + *index));
                Count("constant word");
                return 2;
            }
        }
        return 0;
    }

    // Unlike in Dcmp0Encoder, a literal found again can still be written in full, when its number
    // is too high for either back-reference code.
    void Flush(Bytes& literal) {
        if (literal.empty())
            return;
        auto index = kept_.Find(literal);
        // One-byte codes run from 0x20 to 0xCF, and the next 256 numbers follow 0xD2: number 0xB5
        // becomes D2 05.
        if (index && *index < 0xB0) {
            out_.push_back(uint8_t(0x20 + *index));
            Count("back-reference 0x20");
        } else if (index && *index < 0x1B0) {
            out_.push_back(0xD2);
            out_.push_back(uint8_t(*index - 0xB0));
            Count("back-reference 0xD2");
        } else {
            // Testing index keeps a literal that is already known from being kept twice, which
            // would shift the numbers of later ones.
            const bool keep = !index && literal.size() > 1 && literal.size() <= 40;
            const bool inTag = literal.size() <= 16;
            if (inTag) {
                // The length is stored less one, so 1 to 16 bytes fit in four bits. The long form
                // below stores it as it is.
                out_.push_back(uint8_t((keep ? 0x10 : 0x00) | (literal.size() - 1)));
            } else {
                out_.push_back(keep ? 0xD1 : 0xD0);
                out_.push_back(uint8_t(literal.size()));
            }
            out_.insert(out_.end(), literal.begin(), literal.end());
            Count(keep ? (inTag ? "kept literal" : "kept long literal")
                       : (inTag ? "literal" : "long literal"));
            if (keep)
                kept_.Keep(literal);
        }
        literal.clear();
    }

    Codes& codes_;
    Bytes in_, out_, code_;
    KeptLiterals kept_;
};

// ---- 'dcmp' 2 -----------------------------------------------------------------------------

// ownTable: a table of the input's most frequent words goes with the stream instead of the
// fixed one; bitmapRuns: runs of eight words led by a bitmap byte, so that words outside
// the table are written as they are. Without runs, every word must be in the table.
inline std::optional<Bytes> EncodeDcmp2(const Bytes& plain, bool ownTable, bool bitmapRuns,
                                        Codes& codes) {
    // Starts as a copy of the fixed table, so that indexOf works the same way with either table.
    std::vector<uint16_t> table(std::begin(tables::kDcmp2Words), std::end(tables::kDcmp2Words));
    if (ownTable) {
        std::map<uint16_t, size_t> counts;
        for (size_t at = 0; at + 2 <= plain.size(); at += 2)
            ++counts[WordAt(plain, at)];
        // Sorted by falling count. Words with equal counts keep the rising order in which counts
        // yields them, so the same input gives the same table each time.
        std::multimap<size_t, uint16_t, std::greater<>> byCount;
        for (auto [w, n] : counts)
            byCount.emplace(n, w);
        table.clear();
        for (auto [n, w] : byCount) {
            if (table.size() == 256)
                break;
            table.push_back(w);
        }
        // The header stores the number of entries less one, so an input without a whole word still
        // needs one entry.
        if (table.empty())
            table.push_back(0);
    }
    auto indexOf = [&](uint16_t w) -> std::optional<uint8_t> {
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i] == w)
                return uint8_t(i);
        }
        return std::nullopt;
    };
    // The size is used only with an own table, where 256 entries are stored as 255.
    Bytes out = Type9Header(2, uint32_t(plain.size()), ownTable ? uint8_t(table.size() - 1) : 0,
                            uint8_t((ownTable ? 1 : 0) | (bitmapRuns ? 2 : 0)));
    if (ownTable) {
        for (uint16_t w : table)
            Word(out, w);
        ++codes["own table"];
    }
    const size_t words = plain.size() / 2;
    for (size_t done = 0; done < words;) {
        if (!bitmapRuns) {
            auto index = indexOf(WordAt(plain, 2 * done));
            // No code exists here for a word outside the table, so the encoding fails as a whole.
            // Codes counted up to this point stay counted.
            if (!index)
                return std::nullopt;
            out.push_back(*index);
            ++codes["table word"];
            ++done;
            continue;
        }
        // The bitmap comes before its words but is known only after them, so a zero byte holds its
        // place. It is kept as an index because growing out may move its storage.
        const size_t bitmapAt = out.size();
        out.push_back(0);
        for (size_t i = 0; i < 8 && done < words; ++i, ++done) {
            const uint16_t w = WordAt(plain, 2 * done);
            if (auto index = indexOf(w)) {
                // The first word has the highest bit: with just the first and third of a run in
                // the table, the bitmap is 0xA0. Bits beyond the last word of a short run stay 0.
                out[bitmapAt] |= uint8_t(0x80 >> i);
                out.push_back(*index);
                ++codes["table word"];
            } else {
                Word(out, w);
                ++codes["literal word"];
            }
        }
        ++codes["bitmap run"];
    }
    // The last byte of an odd length belongs to no word and goes out unchanged, after the last run
    // and outside its bitmap.
    if (plain.size() & 1) {
        out.push_back(plain.back());
        ++codes["odd last byte"];
    }
    return out;
}

}  // namespace vorlane::testing::dcmp
