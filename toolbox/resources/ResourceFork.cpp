// The resource fork reader. Parsing walks the whole map once and checks every offset and
// length in it against the fork; lookups afterwards only index what was checked.
//
// Layout: a 16-byte header (data offset, map offset, data length, map length); the data area,
// where each resource is a 32-bit length and its bytes; the map, whose 28-byte header ends
// with the offsets of the type list and the name list (both from the map's start). The type
// list is a count minus one, then per type its code, its resource count minus one and the
// offset of its reference list (from the type list's start). Each 12-byte reference holds
// the ID, the name's offset in the name list (0xFFFF: none), the attributes, the data's
// 24-bit offset in the data area and a reserved handle. Names are length-prefixed.
#include "resources/ResourceFork.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/ByteOrder.h"
#include "resources/CompressedResource.h"
#include "resources/MacRoman.h"

namespace vorlane::resources {

using bytes::Fits;
using bytes::U16;
using bytes::U24;
using bytes::U32;

namespace {

constexpr size_t kHeaderSize = 16;
constexpr size_t kMapHeaderSize = 28;
constexpr size_t kTypeEntrySize = 8;
constexpr size_t kRefEntrySize = 12;
constexpr size_t kMaxPerType = 32767;  // what Count and a 1-based SInt16 index can reach

struct Ref {
    SInt16 id;
    UInt8 attributes;
    int64_t nameAt;     // offset of the name's length byte in the fork; -1 for none
    size_t nameLength;  // the characters of the name that lie in the map
    size_t dataAt;      // offset of the first data byte in the fork
    size_t dataLength;
};

struct TypeRefs {
    ResType type;
    std::vector<Ref> refs;
};

// Fills types from a checked walk of the map. False when anything in the fork lies outside it
// or outside the part it belongs to.
bool Walk(std::span<const uint8_t> fork, std::vector<TypeRefs>& types,
          std::unordered_map<ResType, size_t>& index) {
    const uint64_t size = fork.size();
    if (size < kHeaderSize)
        return false;
    const uint32_t dataOffset = U32(fork, 0), mapOffset = U32(fork, 4);
    const uint32_t dataLength = U32(fork, 8), mapLength = U32(fork, 12);
    if (!Fits(size, dataOffset, dataLength) || !Fits(size, mapOffset, mapLength))
        return false;
    if (mapLength < kMapHeaderSize)
        return false;
    const auto map = fork.subspan(mapOffset, mapLength);
    const auto data = fork.subspan(dataOffset, dataLength);

    const size_t typeList = U16(map, 24), nameList = U16(map, 26);
    if (!Fits(mapLength, typeList, 2) || nameList > mapLength)
        return false;
    const size_t typeCount = (U16(map, typeList) + 1u) & 0xFFFFu;  // 0xFFFF: no types
    if (!Fits(mapLength, typeList + 2, typeCount * kTypeEntrySize))
        return false;

    // Every reference list must lie inside the map and apart from every other one, so the
    // references walked are at most the map's size over 12, whatever the counts claim.
    std::vector<std::pair<size_t, size_t>> lists;  // [start, end) in the map
    lists.reserve(typeCount);
    for (size_t t = 0; t < typeCount; ++t) {
        const size_t entry = typeList + 2 + t * kTypeEntrySize;
        const size_t count = U16(map, entry + 4) + 1u;
        const size_t start = typeList + U16(map, entry + 6);
        if (!Fits(mapLength, start, count * kRefEntrySize))
            return false;
        lists.emplace_back(start, start + count * kRefEntrySize);
    }
    auto sorted = lists;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].first < sorted[i - 1].second)
            return false;
    }

    for (size_t t = 0; t < typeCount; ++t) {
        const ResType type = U32(map, typeList + 2 + t * kTypeEntrySize);
        // A type listed twice (not written by the usual tools) gathers both lists, in order.
        auto [slot, added] = index.try_emplace(type, types.size());
        if (added)
            types.push_back({type, {}});
        TypeRefs* into = &types[slot->second];
        for (size_t at = lists[t].first; at < lists[t].second; at += kRefEntrySize) {
            const uint16_t nameOffset = U16(map, at + 2);
            const uint32_t offset = U24(map, at + 5);
            if (!Fits(dataLength, offset, 4))
                return false;
            const uint32_t length = U32(data, offset);
            if (!Fits(dataLength, uint64_t(offset) + 4, length))
                return false;
            int64_t nameAt = -1;
            size_t nameLength = 0;
            if (nameOffset != 0xFFFF) {
                const size_t name = nameList + nameOffset;
                if (!Fits(mapLength, name, 1))
                    return false;
                // A name that runs past the map's end (libsndfile writes such forks) keeps the
                // characters the map holds.
                nameLength = std::min<size_t>(map[name], mapLength - name - 1);
                nameAt = int64_t(mapOffset) + int64_t(name);
            }
            if (into->refs.size() == kMaxPerType)
                return false;
            into->refs.push_back({SInt16(U16(map, at)), map[at + 4], nameAt, nameLength,
                                  size_t(dataOffset) + offset + 4, length});
        }
    }
    return true;
}

}  // namespace

struct ResourceFork::Impl {
    std::vector<uint8_t> owned;      // empty for a view
    std::span<const uint8_t> bytes;  // owned, or the caller's
    std::vector<TypeRefs> types;     // in map order
    std::unordered_map<ResType, size_t> index;

    const TypeRefs* Find(ResType type) const {
        auto found = index.find(type);
        return found == index.end() ? nullptr : &types[found->second];
    }

    Resource Make(ResType type, const Ref& ref) const {
        Resource r;
        r.type = type;
        r.id = ref.id;
        r.attributes = ref.attributes;
        if (ref.nameAt >= 0)
            r.name = NameOf(ref);
        r.data = bytes.subspan(ref.dataAt, ref.dataLength);
        if (IsStoredCompressed(r.attributes, r.data)) {
            r.compressed = true;
            r.storedLength = r.data.size();
            Expanded plain = Expand(r.data);
            r.dcmp = plain.dcmp;
            r.error = plain.error;
            r.problem = std::move(plain.problem);
            r.expanded = std::make_shared<const std::vector<uint8_t>>(std::move(plain.bytes));
            r.data = *r.expanded;
        }
        return r;
    }

    std::string NameOf(const Ref& ref) const {
        const size_t at = size_t(ref.nameAt);
        return MacRomanToUtf8(bytes.subspan(at + 1, ref.nameLength));
    }
};

ResourceFork::ResourceFork() : impl_(std::make_unique<Impl>()) {}
ResourceFork::~ResourceFork() = default;

std::unique_ptr<ResourceFork> ResourceFork::Parse(std::vector<uint8_t> bytes, OSErr* err) {
    std::unique_ptr<ResourceFork> fork = View(bytes, err);
    if (fork)
        fork->impl_->owned = std::move(bytes);  // the buffer moves with it: the view holds
    return fork;
}

std::unique_ptr<ResourceFork> ResourceFork::View(std::span<const uint8_t> bytes, OSErr* err) {
    std::unique_ptr<ResourceFork> fork(new ResourceFork());  // private constructor
    fork->impl_->bytes = bytes;
    const bool ok = Walk(fork->impl_->bytes, fork->impl_->types, fork->impl_->index);
    if (err)
        *err = ok ? OSErr(noErr) : OSErr(mapReadErr);
    if (!ok)
        return nullptr;
    return fork;
}

OSErr ResourceFork::Check(std::span<const uint8_t> bytes) {
    std::vector<TypeRefs> types;
    std::unordered_map<ResType, size_t> index;
    return Walk(bytes, types, index) ? OSErr(noErr) : OSErr(mapReadErr);
}

std::vector<ResType> ResourceFork::Types() const {
    std::vector<ResType> out;
    for (const auto& t : impl_->types)
        out.push_back(t.type);
    return out;
}

SInt16 ResourceFork::Count(ResType type) const {
    const TypeRefs* t = impl_->Find(type);
    return t ? SInt16(t->refs.size()) : 0;
}

std::optional<Resource> ResourceFork::GetIndexed(ResType type, SInt16 index) const {
    const TypeRefs* t = impl_->Find(type);
    if (!t || index < 1 || size_t(index) > t->refs.size())
        return std::nullopt;
    return impl_->Make(type, t->refs[size_t(index) - 1]);
}

std::optional<Resource> ResourceFork::Get(ResType type, SInt16 id) const {
    const TypeRefs* t = impl_->Find(type);
    if (!t)
        return std::nullopt;
    for (const auto& ref : t->refs) {
        if (ref.id == id)
            return impl_->Make(type, ref);
    }
    return std::nullopt;
}

std::optional<Resource> ResourceFork::GetNamed(ResType type, const std::string& name) const {
    const TypeRefs* t = impl_->Find(type);
    if (!t)
        return std::nullopt;
    for (const auto& ref : t->refs) {
        if (ref.nameAt >= 0 && impl_->NameOf(ref) == name)
            return impl_->Make(type, ref);
    }
    return std::nullopt;
}

}  // namespace vorlane::resources
