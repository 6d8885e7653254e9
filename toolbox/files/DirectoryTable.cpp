#include "files/DirectoryTable.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

namespace vorlane::files {
namespace {

constexpr size_t kMaxMacName = 63;
// An extension of up to this many bytes (dot included) survives shortening.
constexpr size_t kMaxKeptExtension = 16;

// Linux names cannot hold '/', spec names use ':' as the separator: the two swap
// places, so both kinds of name go through unchanged.
std::string SwapSeparators(std::string name, char from, char to) {
    for (char& c : name) {
        if (c == from)
            c = to;
    }
    return name;
}

bool IsUtf8Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The first n bytes of text, shortened further so that no UTF-8 sequence is cut.
std::string Utf8Prefix(const std::string& text, size_t n) {
    if (n >= text.size())
        return text;
    while (n > 0 && IsUtf8Continuation(static_cast<unsigned char>(text[n])))
        --n;
    return text.substr(0, n);
}

std::string Joined(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

DirectoryTable& DirectoryTable::Instance() {
    // Never destroyed: specs may be resolved from other objects' destructors.
    alignas(DirectoryTable) static unsigned char storage[sizeof(DirectoryTable)];
    static DirectoryTable* table = ::new (storage) DirectoryTable();
    return *table;
}

DirectoryTable::DirectoryTable() {
    idsByPath_.emplace("/", fsRtDirID);
    pathsById_.emplace(fsRtDirID, "/");
}

SInt32 DirectoryTable::IdOfDirectory(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto [it, added] = idsByPath_.emplace(path, nextId_);
    if (added)
        pathsById_.emplace(nextId_++, path);
    return it->second;
}

std::optional<std::string> DirectoryTable::PathOfDirectory(SInt32 dirID) {
    std::lock_guard lock(mutex_);
    auto it = pathsById_.find(dirID);
    if (it == pathsById_.end())
        return std::nullopt;
    return it->second;
}

std::string DirectoryTable::MacName(SInt32 dirID, const std::string& linuxName) {
    std::string mac = SwapSeparators(linuxName, ':', '/');
    if (mac.size() <= kMaxMacName)
        return mac;

    std::lock_guard lock(mutex_);
    auto key = std::make_pair(dirID, linuxName);
    if (auto it = shortNames_.find(key); it != shortNames_.end())
        return it->second;

    // name#HEX.ext: as much of the name as fits, a marker unique in this process, and the
    // extension, so that the short name still says what kind of file it is.
    std::string extension;
    if (size_t dot = mac.rfind('.');
        dot != std::string::npos && dot > 0 && mac.size() - dot <= kMaxKeptExtension) {
        extension = mac.substr(dot);
    }
    std::string dir = pathsById_.count(dirID) ? pathsById_[dirID] : std::string();
    std::string shortName;
    do {
        char marker[16];
        std::snprintf(marker, sizeof marker, "#%X", nextMarker_++);
        size_t room = kMaxMacName - extension.size() - std::char_traits<char>::length(marker);
        shortName = Utf8Prefix(mac, room) + marker + extension;
        // Skip a short name that a real file in the directory already carries.
    } while (longNames_.count({dirID, shortName}) ||
             (!dir.empty() && Exists(Joined(dir, SwapSeparators(shortName, '/', ':')))));
    shortNames_.emplace(key, shortName);
    longNames_.emplace(std::make_pair(dirID, shortName), linuxName);
    return shortName;
}

std::string DirectoryTable::LinuxName(SInt32 dirID, const std::string& macName) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = longNames_.find({dirID, macName}); it != longNames_.end())
            return it->second;
    }
    return SwapSeparators(macName, '/', ':');
}

}  // namespace vorlane::files
