#include "files/carriers/SoundResourceFile.h"

#include "resources/ResourceFork.h"

namespace vorlane::files {
namespace {

constexpr uint16_t kSampledSynth = 5;
constexpr uint16_t kDataOffsetFlag = 0x8000;
constexpr uint16_t kSoundCmd = 80;
constexpr uint16_t kBufferCmd = 81;

uint16_t U16(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}

uint32_t U32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(U16(b, at)) << 16 | U16(b, at + 2);
}

}  // namespace

std::optional<OSType> SoundResourceFileType(std::span<const uint8_t>, const MacFileParts& parts) {
    if (!parts.resourceFork || !parts.dataFork.empty())
        return std::nullopt;
    OSErr err = noErr;
    auto fork = resources::ResourceFork::View(*parts.resourceFork, &err);  // parts keeps the bytes
    if (!fork || fork->Count(FourCC("snd ")) == 0)
        return std::nullopt;
    return FourCC("sfil");
}

std::optional<OSType> SoundResourceDataType(std::span<const uint8_t> head, const MacFileParts&) {
    // The preamble: format 1 with no synthesizer or the sampled-sound one, or format 2 (whose
    // second word is a reference count); then the number of commands.
    if (head.size() < 4)
        return std::nullopt;
    size_t commands = 0;
    const uint16_t format = U16(head, 0);
    if (format == 1 && U16(head, 2) == 0) {
        commands = 4;
    } else if (format == 1 && U16(head, 2) == 1 && head.size() >= 10 &&
               U16(head, 4) == kSampledSynth) {
        commands = 10;
    } else if (format == 2) {
        commands = 4;
    } else {
        return std::nullopt;
    }
    if (head.size() < commands + 2)
        return std::nullopt;
    const size_t count = U16(head, commands);
    const size_t listEnd = commands + 2 + 8 * count;
    if (count == 0 || count > 16 || head.size() < listEnd)
        return std::nullopt;
    // The first command plays the sound header that follows the list, as resources written by
    // the Sound Manager do; its encoding byte is one of the three header kinds.
    const uint16_t cmd = U16(head, commands + 2);
    if (!(cmd & kDataOffsetFlag) ||
        ((cmd & ~kDataOffsetFlag) != kBufferCmd && (cmd & ~kDataOffsetFlag) != kSoundCmd))
        return std::nullopt;
    if (U32(head, commands + 2 + 4) != listEnd || head.size() < listEnd + 22)
        return std::nullopt;
    const uint8_t encode = head[listEnd + 20];
    if (encode != 0x00 && encode != 0xFE && encode != 0xFF)
        return std::nullopt;
    return FourCC("sfil");
}

}  // namespace vorlane::files
