// Builds "snd " resources and resource forks byte by byte, from the documented layouts, for
// the tests of the System 7 sound importer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sys7test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v);
}
inline void PutCode(Bytes& b, const char (&code)[5]) {
    b.insert(b.end(), code, code + 4);
}
inline void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = uint8_t(v >> (24 - 8 * i));
}

inline Bytes Ramp(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7 + (i >> 3));
    return b;
}

constexpr uint32_t kRate22k = 0x56EE8BA3;  // 22,254.545 Hz
constexpr uint32_t kRate11k = 0x2B7745D1;  // 11,127.27 Hz
constexpr uint32_t kRate22257 = 22257u << 16;

// Standard header: mono 8-bit offset binary; length counts bytes.
inline Bytes StandardHeader(uint32_t rate, const Bytes& data, uint32_t lengthField) {
    Bytes b;
    Put32(b, 0);  // samplePtr: data follows
    Put32(b, lengthField);
    Put32(b, rate);
    Put32(b, 0);        // loopStart
    Put32(b, 0);        // loopEnd
    b.push_back(0x00);  // stdSH
    b.push_back(60);    // baseFrequency
    Append(b, data);
    return b;
}
inline Bytes StandardHeader(uint32_t rate, const Bytes& data) {
    return StandardHeader(rate, data, uint32_t(data.size()));
}

// Extended header: interleaved frames of 8-bit offset binary or 16-bit big-endian samples.
inline Bytes ExtendedHeader(uint32_t channels, uint32_t rate, uint16_t bits, uint32_t numFrames,
                            const Bytes& data) {
    Bytes b;
    Put32(b, 0);
    Put32(b, channels);
    Put32(b, rate);
    Put32(b, 0);
    Put32(b, 0);
    b.push_back(0xFF);  // extSH
    b.push_back(60);
    Put32(b, numFrames);
    b.insert(b.end(), 10, 0);  // AIFFSampleRate
    Put32(b, 0);               // markerChunk
    Put32(b, 0);               // instrumentChunks
    Put32(b, 0);               // AESRecording
    Put16(b, bits);
    Put16(b, 0);  // futureUse1
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 0);
    Append(b, data);
    return b;
}

// Compressed header.
inline Bytes CompressedHeader(uint32_t channels, uint32_t rate, uint32_t numFrames,
                              const char (&format)[5], int16_t compressionID, uint16_t packetBits,
                              uint16_t sampleSize, const Bytes& data) {
    Bytes b;
    Put32(b, 0);
    Put32(b, channels);
    Put32(b, rate);
    Put32(b, 0);
    Put32(b, 0);
    b.push_back(0xFE);  // cmpSH
    b.push_back(60);
    Put32(b, numFrames);
    b.insert(b.end(), 10, 0);  // AIFFSampleRate
    Put32(b, 0);               // markerChunk
    PutCode(b, format);
    Put32(b, 0);  // futureUse2
    Put32(b, 0);  // stateVars
    Put32(b, 0);  // leftOverSamples
    Put16(b, uint16_t(compressionID));
    Put16(b, packetBits);
    Put16(b, 0);  // snthID
    Put16(b, sampleSize);
    Append(b, data);
    return b;
}

// Offsets at which the header begins in the resources Resource() builds.
constexpr uint32_t kFormat1HeaderAt = 20;
constexpr uint32_t kFormat2HeaderAt = 14;

// A format 1 resource (one sampledSynth entry, one bufferCmd) or format 2 resource (one
// bufferCmd) followed by header.
inline Bytes Resource(int format, const Bytes& header) {
    Bytes b;
    Put16(b, uint16_t(format));
    if (format == 1) {
        Put16(b, 1);     // one synthesizer entry
        Put16(b, 5);     // sampledSynth
        Put32(b, 0x80);  // initMono
    } else {
        Put16(b, 0);  // reference count
    }
    Put16(b, 1);
    Put16(b, 0x8000 | 81);  // bufferCmd with the data-offset flag
    Put16(b, 0);
    Put32(b, format == 1 ? kFormat1HeaderAt : kFormat2HeaderAt);
    Append(b, header);
    return b;
}

// A resource fork in the standard layout holding the given resources, in map order.
struct ForkEntry {
    std::string type;  // four characters
    int16_t id;
    Bytes data;
};
inline Bytes ResourceForkOf(const std::vector<ForkEntry>& entries) {
    Bytes data;
    std::vector<std::pair<std::string, std::vector<std::pair<int16_t, uint32_t>>>> types;
    for (const auto& e : entries) {
        uint32_t at = uint32_t(data.size());
        Put32(data, uint32_t(e.data.size()));
        Append(data, e.data);
        auto it = types.begin();
        while (it != types.end() && it->first != e.type)
            ++it;
        if (it == types.end()) {
            types.push_back({e.type, {}});
            it = types.end() - 1;
        }
        it->second.push_back({e.id, at});
    }
    const uint32_t dataOffset = 256;
    Bytes map(16 + 4 + 2 + 2);  // header copy, next map, file ref, attributes
    Put16(map, 28);             // type list offset
    size_t nameListAt = map.size();
    Put16(map, 0);  // name list offset, set below
    Bytes typeList;
    Put16(typeList, uint16_t(types.size() - 1));
    size_t refsAt = 2 + 8 * types.size();
    Bytes refs;
    for (const auto& [type, list] : types) {
        typeList.insert(typeList.end(), type.begin(), type.begin() + 4);
        Put16(typeList, uint16_t(list.size() - 1));
        Put16(typeList, uint16_t(refsAt + refs.size()));
        for (auto [id, at] : list) {
            Put16(refs, uint16_t(id));
            Put16(refs, 0xFFFF);  // no name
            Put32(refs, at);      // attributes 0, then the 24-bit offset
            Put32(refs, 0);
        }
    }
    Append(map, typeList);
    Append(map, refs);
    map[nameListAt] = uint8_t(map.size() >> 8);
    map[nameListAt + 1] = uint8_t(map.size());
    Bytes fork(dataOffset, 0);
    Append(fork, data);
    uint32_t mapOffset = uint32_t(fork.size());
    Append(fork, map);
    for (size_t at : {size_t(0), size_t(mapOffset)}) {
        Set32(fork, at, dataOffset);
        Set32(fork, at + 4, mapOffset);
        Set32(fork, at + 8, uint32_t(data.size()));
        Set32(fork, at + 12, uint32_t(map.size()));
    }
    return fork;
}

}  // namespace sys7test
