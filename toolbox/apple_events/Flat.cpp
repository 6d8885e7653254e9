/*
 * Converts between the flat bytes kept in a descriptor and the in-memory items. Parsing walks the
 * bytes once with a bounds-checked Reader, starting at the tag, and gives a result only if every
 * read fits and nothing is left over. Flattening writes the same fields in the same order, so
 * ReadItems and WriteItems must change together. The two tags keep a record's bytes from being
 * taken for an event's.
 */
#include "apple_events/Flat.h"

#include <cstring>

namespace vorlane::ae {
namespace {

constexpr UInt32 kRecordTag = VL_FOURCC('v', 'l', 'r', '1');
constexpr UInt32 kEventTag = VL_FOURCC('v', 'l', 'e', '1');

class Reader {
  public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    bool Read32(UInt32* value) {
        // The test subtracts instead of adding to pos_, so a huge count cannot overflow it. pos_
        // never passes the end, which keeps the difference from wrapping.
        if (bytes_.size() - pos_ < 4)
            return false;
        // Copied bytewise because item data of any length may leave this field unaligned.
        std::memcpy(value, bytes_.data() + pos_, 4);
        pos_ += 4;
        return true;
    }

    bool ReadBytes(size_t count, std::vector<std::byte>* out) {
        if (bytes_.size() - pos_ < count)
            return false;
        out->assign(bytes_.begin() + pos_, bytes_.begin() + pos_ + count);
        pos_ += count;
        return true;
    }

    size_t Left() const { return bytes_.size() - pos_; }

  private:
    std::span<const std::byte> bytes_;
    size_t pos_ = 0;
};

void Put32(std::vector<std::byte>& out, UInt32 value) {
    std::byte raw[4];
    std::memcpy(raw, &value, 4);
    out.insert(out.end(), raw, raw + 4);
}

bool ReadItems(Reader& in, Items* items) {
    UInt32 count = 0;
    if (!in.Read32(&count))
        return false;
    // Each item takes at least 12 bytes: a count larger than that allows is corrupt, and
    // checking it first keeps a forged count from reserving memory.
    if (count > in.Left() / 12)
        return false;
    items->resize(count);
    for (Item& item : *items) {
        UInt32 size = 0;
        if (!in.Read32(&item.key) || !in.Read32(&item.type) || !in.Read32(&size))
            return false;
        // On failure the items read so far stay in place; both parsers then discard their whole
        // model.
        if (!in.ReadBytes(size, &item.data))
            return false;
    }
    return true;
}

void WriteItems(std::vector<std::byte>& out, const Items& items) {
    Put32(out, static_cast<UInt32>(items.size()));
    for (const Item& item : items) {
        Put32(out, item.key);
        Put32(out, item.type);
        Put32(out, static_cast<UInt32>(item.data.size()));
        out.insert(out.end(), item.data.begin(), item.data.end());
    }
}

}  // namespace

std::optional<Items> ParseRecord(std::span<const std::byte> bytes) {
    Reader in(bytes);
    UInt32 tag = 0;
    Items items;
    if (!in.Read32(&tag) || tag != kRecordTag || !ReadItems(in, &items) || in.Left() != 0) {
        return std::nullopt;
    }
    return items;
}

std::optional<Event> ParseEvent(std::span<const std::byte> bytes) {
    Reader in(bytes);
    UInt32 tag = 0;
    Event event;
    if (!in.Read32(&tag) || tag != kEventTag || !ReadItems(in, &event.attributes) ||
        !ReadItems(in, &event.parameters) || in.Left() != 0) {
        return std::nullopt;
    }
    return event;
}

// Reserving first also spares GCC 12's optimiser a false overflow warning on the first insert.
constexpr size_t kFlatStart = 256;

// An empty record takes 8 bytes, tag and zero count. One item holding 5 bytes makes it 4 + 4 + 12
// + 5 = 25.
std::vector<std::byte> FlattenRecord(const Items& items) {
    std::vector<std::byte> out;
    out.reserve(kFlatStart);
    Put32(out, kRecordTag);
    WriteItems(out, items);
    return out;
}

std::vector<std::byte> FlattenEvent(const Event& event) {
    std::vector<std::byte> out;
    out.reserve(kFlatStart);
    Put32(out, kEventTag);
    WriteItems(out, event.attributes);
    WriteItems(out, event.parameters);
    return out;
}

}  // namespace vorlane::ae
