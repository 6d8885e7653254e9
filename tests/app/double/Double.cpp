// The double's bookkeeping: the call log, failure rules, names and leak reports.
#include "Double.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vldouble {

// Holds the one Double of the process, which the toolbox calls and the tests share through D().
// Enter counts a call, appends it to the log and matches it against the fail rules; Result later
// completes the newest log entry. Objects get numbered names when they are made, and Fmt turns
// addresses back into those names so that logs can be compared as text. Reset puts everything back
// to its initial state, numbering and scripted answers included.
Double& D() {
    static Double instance;
    return instance;
}

std::string Call::Text() const {
    std::string text = name + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        text += (i ? ", " : "") + args[i];
    }
    text += ")";
    if (!result.empty()) {
        text += " -> " + result;
    }
    return text;
}

void Double::Reset() {
    // Blocks are released last: objects and records may point into them.
    Double fresh;
    // The old state moves into the local and is destroyed on return, when this object is already
    // fresh.
    std::swap(*this, fresh);
}

// Occurrences count from the last Reset, including calls made before the rule was added:
// Fail("NewPtr", memFullErr, 2) lets the first NewPtr through and fails the second.
void Double::Fail(const std::string& call, OSErr err, int occurrence) {
    failRules.push_back({call, err, occurrence});
}

void Double::NameFunction(const void* fn, std::string name) {
    functionNames[fn] = std::move(name);
}

std::vector<std::string> Double::Texts() const {
    std::vector<std::string> texts;
    for (const Call& call : log) {
        texts.push_back(call.Text());
    }
    return texts;
}

// The result follows the order of the log, not the order of the names asked for.
std::vector<std::string> Double::Texts(const std::vector<std::string_view>& names) const {
    std::vector<std::string> texts;
    for (const Call& call : log) {
        if (std::find(names.begin(), names.end(), call.name) != names.end()) {
            texts.push_back(call.Text());
        }
    }
    return texts;
}

std::vector<std::string> Double::Names() const {
    std::vector<std::string> names;
    for (const Call& call : log) {
        if (call.name[0] != '.') {
            names.push_back(call.name);
        }
    }
    return names;
}

int Double::Count(std::string_view name) const {
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const Call& c) { return c.name == name; }));
}

std::vector<std::string> Double::Leaks() const {
    std::vector<std::string> leaks;
    for (const auto& b : ptrBlocks) {
        if (b->alive) {
            leaks.push_back(b->name);
        }
    }
    for (const auto& b : handleBlocks) {
        // Events waiting in the Apple Event Manager's queue are its own.
        bool queued =
            std::any_of(pendingAppleEvents.begin(), pendingAppleEvents.end(),
                        [&](const AppleEvent& e) { return e.dataHandle == b->master.get(); });
        // Liveness is checked as well as the queue, since disposed blocks stay in the list with
        // alive set to false.
        if (b->alive && !queued) {
            leaks.push_back(b->name);
        }
    }
    for (const auto& obj : objects) {
        // Tracks and media belong to their movie.
        if (obj->alive && !obj->lifelong && !dynamic_cast<TrackObj*>(obj.get()) &&
            !dynamic_cast<MediaObj*>(obj.get())) {
            leaks.push_back(obj->name);
        }
    }
    for (const auto& [refNum, open] : movieFiles) {
        if (open) {
            leaks.push_back("movie file " + std::to_string(refNum));
        }
    }
    for (const auto& [upp, count] : liveUpps) {
        // One entry for each outstanding count, so a UPP made twice and never disposed is listed
        // twice.
        for (int i = 0; i < count; ++i) {
            leaks.push_back("upp " + Fmt(upp));
        }
    }
    return leaks;
}

std::optional<OSErr> Double::Enter(std::string name, std::vector<std::string> args) {
    // Counted before the rules are checked, so the first call is occurrence 1 and failed calls
    // count too.
    int count = ++callCounts[name];
    log.push_back({name, std::move(args), {}});
    // The first matching rule in the order of the Fail calls decides the error; occurrence 0
    // matches every call of that name.
    for (const FailRule& rule : failRules) {
        if (rule.call == log.back().name && (rule.occurrence == 0 || rule.occurrence == count)) {
            log.back().result = "fails " + std::to_string(rule.err);
            return rule.err;
        }
    }
    return std::nullopt;
}

// Bypasses the counters and the fail rules, so an event can be neither scripted to fail nor
// counted as an occurrence.
void Double::Event(std::string name, std::vector<std::string> args) {
    log.push_back({std::move(name), std::move(args), {}});
}

// Recorded rather than thrown, so the program under test runs on; the latest log entry shows where
// it happened.
void Double::Violation(std::string what) {
    violations.push_back(what + " (after " + (log.empty() ? "nothing" : log.back().Text()) + ")");
}

// Each prefix has its own counter starting at 1, so p1 and h1 can exist together.
std::string Double::NewName(const std::string& prefix) {
    return prefix + std::to_string(++nameCounters[prefix]);
}

// Compares addresses without dereferencing p, so it can be asked about any pointer. Objects
// already released are found too, because alive is not checked.
Double::Object* Double::FindObject(const void* p) const {
    for (const auto& obj : objects) {
        if (obj.get() == p) {
            return obj.get();
        }
    }
    return nullptr;
}

std::string Double::Name(const void* p) const {
    return Fmt(p);
}

std::string Double::Fmt(const void* p) const {
    if (p == nullptr) {
        return "nil";
    }
    // Exact names are tried before address ranges, so a named object or header inside a block gets
    // its own name rather than the block's name with an offset.
    if (auto it = objectNames.find(p); it != objectNames.end()) {
        return it->second;
    }
    if (auto it = functionNames.find(p); it != functionNames.end()) {
        return it->second;
    }
    if (auto it = headerNames.find(p); it != headerNames.end()) {
        return it->second;
    }
    for (const auto& b : handleBlocks) {
        if (b->master.get() == p) {
            return b->name;
        }
    }
    auto* bytes = static_cast<const char*>(p);
    for (const auto& b : ptrBlocks) {
        // An empty block is treated as one byte long, so that its start still has a name. An
        // address 8 bytes into p1 reads "p1+8".
        if (bytes >= b->data.get() && bytes < b->data.get() + std::max<Size>(b->size, 1)) {
            size_t offset = static_cast<size_t>(bytes - b->data.get());
            return offset ? b->name + "+" + std::to_string(offset) : b->name;
        }
    }
    for (const auto& b : handleBlocks) {
        if (bytes >= b->data.get() && bytes < b->data.get() + std::max<Size>(b->size, 1)) {
            size_t offset = static_cast<size_t>(bytes - b->data.get());
            // The star marks the handle's data as opposed to the handle itself: "h2" is the master
            // pointer's address, "*h2" the block's.
            return "*" + b->name + (offset ? "+" + std::to_string(offset) : "");
        }
    }
    auto value = reinterpret_cast<uintptr_t>(p);
    // Small values are constants such as 0x40 and print the same in every run; real addresses
    // vary, so they are all logged as "addr".
    if (value < 0x10000) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
        return text;
    }
    return "addr";
}

std::string Double::Code(OSType code) {
    std::string text = "'";
    // Takes the highest byte first, so 0x77617665 reads 'wave' whatever the machine's byte order.
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += static_cast<char>((code >> shift) & 0xFF);
    }
    return text + "'";
}

std::string Double::Spec(const FSSpec* spec) {
    if (spec == nullptr) {
        return "nil";
    }
    // The name is a Pascal string: its first byte is the length and the characters start after it.
    return "spec:" + std::string(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
}

std::string Double::Format(const SoundComponentData& f) {
    char rate[16];
    std::snprintf(rate, sizeof rate, "0x%08X", f.sampleRate);
    return "{flags=" + std::to_string(f.flags) + " " + Code(f.format) +
           " ch=" + std::to_string(f.numChannels) + " bits=" + std::to_string(f.sampleSize) +
           " rate=" + rate + " count=" + std::to_string(f.sampleCount) +
           " buffer=" + D().Fmt(f.buffer) + " reserved=" + std::to_string(f.reserved) + "}";
}

std::vector<UInt8> Double::PtrBytes(const void* p) const {
    PtrBlock* b = FindPtr(p);
    // A released block gives an empty result, the same as a live block of size zero.
    if (b == nullptr || !b->alive) {
        return {};
    }
    return {b->data.get(), b->data.get() + b->size};
}

std::vector<UInt8> Double::HandleBytes(Handle h) const {
    HandleBlock* b = FindHandle(h);
    if (b == nullptr || !b->alive) {
        return {};
    }
    return {b->data.get(), b->data.get() + b->size};
}

bool Double::IsLocked(Handle h) const {
    HandleBlock* b = FindHandle(h);
    // Reports the flag alone, without checking whether the handle is still alive; an unknown
    // handle counts as unlocked.
    return b != nullptr && b->locked;
}

}  // namespace vldouble
