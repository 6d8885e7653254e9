#include "movies/sys7/SoundDesigner.h"

#include <strings.h>
#include <cmath>

namespace vorlane::movies::sys7 {
namespace {

constexpr ResType kStringType = VL_FOURCC('S', 'T', 'R', ' ');
constexpr ResType kSd2Type = VL_FOURCC('S', 'd', '2', 'f');
constexpr uint32_t kMaxChannels = 32;
constexpr double kMaxRate = 1000000;

// The text of the "STR " resource called name (else of ID id): a Pascal string, cut to the
// resource's bytes.
std::optional<std::string> Setting(const resources::ResourceFork& fork, const char* name,
                                   SInt16 id) {
    auto r = fork.GetNamed(kStringType, name);
    if (!r)
        r = fork.Get(kStringType, id);
    if (!r || r->data.empty())
        return std::nullopt;
    size_t length = std::min<size_t>(r->data[0], r->data.size() - 1);
    return std::string(r->data.begin() + 1, r->data.begin() + 1 + long(length));
}

// A decimal number written whole: digits, at most one point, spaces or NULs around; read here
// rather than by strtod, whose decimal point follows the locale.
std::optional<double> Number(const std::string& text) {
    size_t begin = text.find_first_not_of(std::string(" \0", 2));
    size_t end = text.find_last_not_of(std::string(" \0", 2));
    if (begin == std::string::npos || end - begin > 31)
        return std::nullopt;
    double value = 0, scale = 0;  // scale: 0 before the point, then the digit's weight
    bool digit = false;
    for (size_t i = begin; i <= end; ++i) {
        char c = text[i];
        if (c == '.' && scale == 0) {
            scale = 0.1;
        } else if (c >= '0' && c <= '9') {
            digit = true;
            if (scale == 0) {
                value = value * 10 + (c - '0');
            } else {
                value += scale * (c - '0');
                scale /= 10;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!digit)
        return std::nullopt;
    return value;
}

std::optional<Sd2Format> Fail(std::string* why, std::string reason) {
    if (why)
        *why = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::optional<Sd2Format> ReadSd2Format(const resources::ResourceFork& fork, std::string* why) {
    auto size = Setting(fork, "sample-size", 1000);
    auto rate = Setting(fork, "sample-rate", 1001);
    auto channels = Setting(fork, "channels", 1002);
    if (!size || !rate || !channels)
        return Fail(why, std::string("no \"") +
                             (!size   ? "sample-size"
                              : !rate ? "sample-rate"
                                      : "channels") +
                             "\" resource");
    auto bytes = Number(*size), hz = Number(*rate), count = Number(*channels);
    Sd2Format f;
    // The size is in bytes; a size in bits (8 to 32) is taken as such.
    if (bytes && (*bytes == 1 || *bytes == 2 || *bytes == 3 || *bytes == 4))
        f.sampleBits = uint16_t(*bytes * 8);
    else if (bytes && (*bytes == 8 || *bytes == 16 || *bytes == 24 || *bytes == 32))
        f.sampleBits = uint16_t(*bytes);
    else
        return Fail(why, "unsupported sample size \"" + *size + "\"");
    // Whole hertz, the fraction dropped, as libsndfile and the Sound Manager's rates have it.
    if (!hz || *hz < 1 || *hz > kMaxRate)
        return Fail(why, "unsupported sample rate \"" + *rate + "\"");
    f.sampleRate = uint32_t(*hz);
    if (!count || *count < 1 || *count > kMaxChannels || *count != std::floor(*count))
        return Fail(why, "unsupported channel count \"" + *channels + "\"");
    f.channels = uint16_t(*count);
    return f;
}

bool IsSd2File(const files::MacFileParts& parts) {
    if (parts.finderInfo && parts.finderInfo->fdType == kSd2Type)
        return true;
    const std::string& name = parts.path;
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".sd2") == 0;
}

}  // namespace vorlane::movies::sys7
