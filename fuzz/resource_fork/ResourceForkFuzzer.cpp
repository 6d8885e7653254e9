// Parses arbitrary bytes as a resource fork and, when they parse, walks every lookup so that
// each span handed out is read in full (out-of-bounds spans show up under the sanitizers).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "resources/ResourceFork.h"

using vorlane::resources::Resource;
using vorlane::resources::ResourceFork;

namespace {

volatile uint8_t gSink;

void Touch(const Resource& r) {
    uint8_t x = 0;
    for (uint8_t b : r.data)
        x ^= b;
    for (char c : r.name)
        x ^= uint8_t(c);
    gSink = x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    const bool checked = ResourceFork::Check(bytes) == noErr;
    OSErr err = noErr;
    auto fork = ResourceFork::Parse(std::move(bytes), &err);
    if (checked != (fork != nullptr))
        __builtin_trap();  // the two must agree
    if (!fork)
        return 0;
    for (ResType type : fork->Types()) {
        const SInt16 count = fork->Count(type);
        for (SInt16 i = 1; i <= count; ++i) {
            auto r = fork->GetIndexed(type, i);
            if (!r)
                __builtin_trap();
            Touch(*r);
            if (auto byId = fork->Get(type, r->id))
                Touch(*byId);
            if (!r->name.empty()) {
                if (!fork->GetNamed(type, r->name))
                    __builtin_trap();
            }
        }
        if (fork->GetIndexed(type, SInt16(count + 1)))
            __builtin_trap();
    }
    return 0;
}
