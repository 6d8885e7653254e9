// Builds small resource forks in the standard layout for tests, and remembers where each
// part landed so a test can damage one field on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/MacTypes.h"

namespace vorlane::testing {

struct ForkEntry {
    ResType type;
    SInt16 id;
    std::optional<std::string> name;  // raw bytes as stored (Mac OS Roman)
    std::vector<uint8_t> data;
    UInt8 attributes = 0;
};

struct BuiltFork {
    std::vector<uint8_t> bytes;
    size_t dataOffset = 0;
    size_t mapOffset = 0;
    size_t typeListAt = 0;            // absolute offset of the type list's count
    size_t nameListAt = 0;            // absolute offset of the name list
    std::vector<size_t> typeEntryAt;  // absolute offset of each type entry, in map order
    std::vector<size_t> refAt;        // absolute offset of each entry's reference, as given
};

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void Put24(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 16);
    Put16(b, at + 1, v);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v);
}
inline void Append16(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 2);
    Put16(b, b.size() - 2, v);
}
inline void Append32(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, v);
}

// Types appear in the map in the order of their first entry; references keep the given
// order within a type. Data starts at 256, as the usual tools place it.
inline BuiltFork BuildFork(const std::vector<ForkEntry>& entries) {
    BuiltFork out;
    std::vector<ResType> types;
    for (const auto& e : entries) {
        bool seen = false;
        for (ResType t : types)
            seen = seen || t == e.type;
        if (!seen)
            types.push_back(e.type);
    }

    std::vector<uint8_t> data;
    std::vector<uint32_t> dataAt;
    for (const auto& e : entries) {
        dataAt.push_back(uint32_t(data.size()));
        Append32(data, uint32_t(e.data.size()));
        data.insert(data.end(), e.data.begin(), e.data.end());
    }
    std::vector<uint8_t> names;
    std::vector<uint32_t> nameAt;
    for (const auto& e : entries) {
        nameAt.push_back(e.name ? uint32_t(names.size()) : 0xFFFF);
        if (e.name) {
            names.push_back(uint8_t(e.name->size()));
            names.insert(names.end(), e.name->begin(), e.name->end());
        }
    }

    std::vector<uint8_t> map(28, 0);
    Put16(map, 24, 28);
    Append16(map, uint32_t(types.size()) - 1);
    const size_t typeEntries = map.size();
    map.resize(map.size() + 8 * types.size());
    out.refAt.resize(entries.size());
    std::vector<size_t> refAtInMap(entries.size());
    for (size_t t = 0; t < types.size(); ++t) {
        size_t count = 0;
        const size_t listStart = map.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].type != types[t])
                continue;
            refAtInMap[i] = map.size();
            map.resize(map.size() + 12, 0);
            Put16(map, refAtInMap[i], uint16_t(entries[i].id));
            Put16(map, refAtInMap[i] + 2, nameAt[i]);
            map[refAtInMap[i] + 4] = entries[i].attributes;
            Put24(map, refAtInMap[i] + 5, dataAt[i]);
            ++count;
        }
        const size_t entry = typeEntries + 8 * t;
        Put32(map, entry, types[t]);
        Put16(map, entry + 4, uint32_t(count - 1));
        Put16(map, entry + 6, uint32_t(listStart - 28));
    }
    const size_t nameList = map.size();
    Put16(map, 26, uint32_t(nameList));
    map.insert(map.end(), names.begin(), names.end());

    out.dataOffset = 256;
    out.mapOffset = out.dataOffset + data.size();
    out.bytes.assign(out.mapOffset, 0);
    std::copy(data.begin(), data.end(), out.bytes.begin() + 256);
    Put32(out.bytes, 0, uint32_t(out.dataOffset));
    Put32(out.bytes, 4, uint32_t(out.mapOffset));
    Put32(out.bytes, 8, uint32_t(data.size()));
    Put32(out.bytes, 12, uint32_t(map.size()));
    std::copy(out.bytes.begin(), out.bytes.begin() + 16, map.begin());
    out.bytes.insert(out.bytes.end(), map.begin(), map.end());

    out.typeListAt = out.mapOffset + 28;
    out.nameListAt = out.mapOffset + nameList;
    for (size_t t = 0; t < types.size(); ++t)
        out.typeEntryAt.push_back(out.mapOffset + typeEntries + 8 * t);
    for (size_t i = 0; i < entries.size(); ++i)
        out.refAt[i] = out.mapOffset + refAtInMap[i];
    return out;
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace vorlane::testing
