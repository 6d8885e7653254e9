// What the three decompressors share: a reader of the compressed stream that fails instead of
// reading past its end, and a writer of the expanded bytes that fails instead of writing past
// the length the header gave. A decompressor that meets either failure reports the stream as
// damaged; nothing is ever read or written outside the two buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/ByteOrder.h"

namespace vorlane::resources::dcmp {

class Input {
  public:
    explicit Input(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool AtEnd() const { return at_ == bytes_.size(); }
    size_t Left() const { return bytes_.size() - at_; }

    bool Byte(uint8_t* b) {
        if (AtEnd())
            return false;
        *b = bytes_[at_++];
        return true;
    }
    bool Word(uint16_t* w) {
        if (Left() < 2)
            return false;
        *w = bytes::U16(bytes_, at_);
        at_ += 2;
        return true;
    }
    bool Take(size_t n, std::span<const uint8_t>* out) {
        if (Left() < n)
            return false;
        *out = bytes_.subspan(at_, n);
        at_ += n;
        return true;
    }
    // The variable-length integer of the extended codes of 'dcmp' 0 and 1: one byte for 0 to
    // 0x7F; 0x80 to 0xFE and one more byte for -0x4000 to 0x3EFF (the two bytes less
    // 0xC000); 0xFF and four bytes for any signed 32-bit value.
    bool VarInt(int32_t* v) {
        uint8_t first;
        if (!Byte(&first))
            return false;
        if (first < 0x80) {
            *v = first;
            return true;
        }
        if (first == 0xFF) {
            std::span<const uint8_t> b;
            if (!Take(4, &b))
                return false;
            *v = int32_t(bytes::U32(b, 0));
            return true;
        }
        uint8_t low;
        if (!Byte(&low))
            return false;
        *v = int32_t(first << 8 | low) - 0xC000;
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// Writes into out, which holds at most capacity bytes (reserved up front, so the bytes never
// move and earlier output can be copied again).
class Output {
  public:
    Output(std::vector<uint8_t>& out, size_t capacity) : out_(out), capacity_(capacity) {
        out_.clear();
        out_.reserve(capacity);
    }

    size_t Size() const { return out_.size(); }
    size_t Left() const { return capacity_ - out_.size(); }

    bool Put(std::span<const uint8_t> bytes) {
        if (bytes.size() > Left())
            return false;
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool PutByte(uint8_t b) { return Put(std::span(&b, 1)); }
    bool PutWord(uint16_t w) {
        const uint8_t b[2] = {uint8_t(w >> 8), uint8_t(w)};
        return Put(b);
    }
    bool PutLong(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        return Put(b);
    }
    // count copies of unit, checked as a whole before any is written.
    bool Repeat(std::span<const uint8_t> unit, uint64_t count) {
        if (unit.empty() || count > Left() / unit.size())
            return false;
        if (unit.size() == 1) {
            out_.insert(out_.end(), size_t(count), unit[0]);
            return true;
        }
        for (uint64_t i = 0; i < count; ++i)
            out_.insert(out_.end(), unit.begin(), unit.end());
        return true;
    }
    // Writes again length bytes already written at offset.
    bool Again(size_t offset, size_t length) {
        if (offset > out_.size() || length > out_.size() - offset || length > Left())
            return false;
        const size_t end = out_.size();
        out_.resize(end + length);
        std::copy_n(out_.begin() + ptrdiff_t(offset), length, out_.begin() + ptrdiff_t(end));
        return true;
    }

  private:
    std::vector<uint8_t>& out_;
    size_t capacity_;
};

// A literal kept for later back-references: where its bytes were written.
struct Kept {
    size_t offset;
    size_t length;
};

// The decompressors. Each expands in into out, which ends holding exactly length bytes;
// false when the stream is damaged: it reads past its end, stops before length bytes are
// made, would make more, or goes on after its end.
bool ExpandDcmp0(std::span<const uint8_t> in, size_t length, std::vector<uint8_t>& out);
bool ExpandDcmp1(std::span<const uint8_t> in, size_t length, std::vector<uint8_t>& out);
// params: the four decompressor-specific bytes of the type-9 header.
bool ExpandDcmp2(std::span<const uint8_t> in, std::span<const uint8_t, 4> params, size_t length,
                 std::vector<uint8_t>& out);

}  // namespace vorlane::resources::dcmp
