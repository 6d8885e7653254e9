// Content sniffing: the Finder type of a file without Finder information, from the first
// bytes of its data fork. The file's name is never consulted. Rules are tried in order; the
// first that matches gives the type. The same table is in docs/finder-types.md.
//
//   what the carriers found or the data fork starts with              type
//   ----------------------------------------------------------------  ------
//   an empty data fork, "snd " resources in the resource fork         "sfil"
//   the sound formats' own rules, "WAVE" to "MPG3" (the table in      (theirs)
//     formats/ContentRules.cpp)
//   a "snd " resource's own bytes (see IsSoundResourceData)           "sfil"
//   anything else                                                     "????"
//
// The creator of a derived type is always "????".
#include "files/ContentType.h"

#include "core/ByteOrder.h"
#include "files/carriers/SoundResourceFile.h"  // the resource-fork rule
#include "formats/ContentRules.h"

#include <optional>

namespace vorlane::files {
namespace {

// Sound commands that a "snd " resource may hold, by number: null, quiet, flush, reInit,
// wait, pause, resume, callBack, sync; the note commands (40-44); waveTable, phase; sound,
// buffer, rate.
bool IsKnownCommand(uint16_t cmd) {
    switch (cmd) {
        case 0:
        case 3:
        case 4:
        case 5:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 40:
        case 41:
        case 42:
        case 43:
        case 44:
        case 60:
        case 61:
        case 80:
        case 81:
        case 82:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool IsSoundResourceData(std::span<const uint8_t> head) {
    constexpr uint16_t kDataOffsetFlag = 0x8000;
    constexpr size_t kMaxSynths = 4;
    if (head.size() < 6)
        return false;
    const uint16_t format = bytes::U16(head, 0);
    size_t countAt = 4;  // format 2: after the reference count
    uint16_t firstSynth = 0;
    if (format == 1) {
        const size_t synths = bytes::U16(head, 2);
        if (synths > kMaxSynths || head.size() < 4 + synths * 6 + 2)
            return false;
        for (size_t i = 0; i < synths; ++i) {
            uint16_t id = bytes::U16(head, 4 + i * 6);
            if (id != 1 && id != 3 && id != 5)  // square wave, wave table, sampled
                return false;
        }
        firstSynth = synths ? bytes::U16(head, 4) : 0;
        countAt = 4 + synths * 6;
    } else if (format != 2) {
        return false;
    }
    if (head.size() < countAt + 2)
        return false;
    const size_t commands = bytes::U16(head, countAt);
    const size_t listEnd = countAt + 2 + commands * 8;
    if (commands == 0 || listEnd > head.size())
        return false;
    bool notes = false;
    for (size_t at = countAt + 2; at < listEnd; at += 8) {
        const uint16_t cmd = bytes::U16(head, at);
        const uint16_t plain = cmd & ~kDataOffsetFlag;
        if (!IsKnownCommand(plain))
            return false;
        notes = notes || plain == 40 || plain == 42;
        if (plain != 80 && plain != 81)
            continue;
        // The first sampled-sound command decides: a sound header after the list, in the
        // resource, with its samples following it and a rate of at least 1 Hz.
        const uint32_t header = bytes::U32(head, at + 4);
        if (!(cmd & kDataOffsetFlag) || header < listEnd || header > head.size() ||
            head.size() - header < 22)
            return false;
        const uint8_t encode = head[header + 20];
        return bytes::U32(head, header) == 0 && bytes::U32(head, header + 8) >= 0x10000 &&
               (encode == 0x00 || encode == 0xFF || encode == 0xFE);
    }
    // No sampled sound: notes for the square-wave or wave-table synthesizer.
    return format == 1 && (firstSynth == 1 || firstSynth == 3) && notes;
}

OSType TypeFromContents(std::span<const uint8_t> head, const MacFileParts& parts) {
    if (head.size() > kContentTypeHeadBytes)
        head = head.first(kContentTypeHeadBytes);
    // Rules over the resource fork come first: an empty data fork whose resource fork holds
    // "snd " resources is "sfil" (files/carriers); then the formats' rules, and last a "snd "
    // resource saved as a file of its own.
    if (auto type = SoundResourceFileType(head, parts))
        return *type;
    if (auto type = formats::TypeByContentRules(head))
        return *type;
    if (IsSoundResourceData(head))
        return FourCC("sfil");
    return FourCC("????");
}

}  // namespace vorlane::files
