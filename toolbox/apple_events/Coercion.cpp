// Coercion between descriptor types: file URLs and paths to file specs and back,
// text kinds, integers, and any descriptor to a list of one.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "apple_events/AEInternal.h"
#include "files/FilePaths.h"

namespace vorlane::ae {
namespace {

// The values are copied out in their in-memory form, so an FSSpec or integer keeps native layout
// and byte order, and readers must copy it back the same way.
std::vector<std::byte> ToBytes(const void* data, size_t size) {
    const auto* p = static_cast<const std::byte*>(data);
    return {p, p + size};
}

std::string ToString(std::span<const std::byte> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The result is 0 to 15 for a digit in either case, so 'f' and 'F' both give 15. The -1 lets the
// caller tell a bad escape from a real zero.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

}  // namespace

// The local path a "file:" URL names: "file:///p", "file://localhost/p" or "file:/p", the
// path percent-decoded. Other schemes, other hosts, bad escapes and NULs give nothing.
std::optional<std::string> PathFromFileURL(const std::string& url) {
    if (!StartsWithNoCase(url, "file:") || url.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::string rest = url.substr(5);
    // rfind with position 0 can match only at the start, so a double slash later in the path is
    // not taken for a host part.
    if (rest.rfind("//", 0) == 0) {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string::npos)
            return std::nullopt;
        const std::string host = rest.substr(2, slash - 2);
        if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0)
            return std::nullopt;
        rest = rest.substr(slash);
    }
    // Only absolute paths pass, so "file:notes" is refused rather than resolved against some
    // current directory.
    if (rest.empty() || rest[0] != '/')
        return std::nullopt;
    // A query or fragment is no part of the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    // Decoding comes after the query and fragment are cut, so an escaped "%3F" or "%23" stays in
    // the path as a literal '?' or '#'.
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must lie inside the string: in "/a%4" i is 2 and the size 4, so it fails,
        // while "/a%41" has size 5 and passes.
        if (i + 2 >= rest.size())
            return std::nullopt;
        const int hi = HexValue(rest[i + 1]);
        const int lo = HexValue(rest[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a '/'. Each escape yields one byte, so a multi-byte UTF-8
        // character is rebuilt from several escapes.
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

std::string FileURLFromPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The unsigned type matters: std::isalnum is undefined for negative values, and the shift
    // below must give an index from 0 to 15.
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

// The fields of out are meaningful only on noErr, since the type is set before the conversion is
// tried. The key is cleared, so a caller that stores the item must supply its own. Each refused
// case breaks out of the switch to the single errAECoercionFail at the end.
OSErr Coerce(DescType type, std::span<const std::byte> data, DescType toType, Item* out) {
    out->key = 0;
    // Identity comes first, so it works even for types that have no case below. The bytes are
    // passed on without a check of their size or form.
    if (toType == typeWildCard || toType == type) {
        out->type = type;
        out->data.assign(data.begin(), data.end());
        return noErr;
    }
    out->type = toType;
    switch (toType) {
        case typeFSS: {
            std::optional<std::string> path;
            if (type == typeFileURL)
                path = PathFromFileURL(ToString(data));
            // Text is taken as a plain path with no percent-decoding; only a file URL is decoded.
            if (type == typeUTF8Text || type == typeChar)
                path = ToString(data);
            if (!path || path->empty() || path->find('\0') != std::string::npos)
                break;
            FSSpec spec{};
            // Whatever error SpecFromPath gives, the caller sees only errAECoercionFail.
            if (files::SpecFromPath(*path, &spec) != noErr)
                break;
            out->data = ToBytes(&spec, sizeof spec);
            return noErr;
        }
        case typeFileURL:
        case typeUTF8Text:
        case typeChar: {
            std::string text;
            if (type == typeFSS) {
                // The size is checked before the copy, which would otherwise read past short data;
                // memcpy also avoids assuming that the bytes are aligned for an FSSpec.
                if (data.size() != sizeof(FSSpec))
                    break;
                FSSpec spec;
                std::memcpy(&spec, data.data(), sizeof spec);
                auto path = files::PathFromSpec(spec);
                if (!path)
                    break;
                text = *path;
            } else if ((type == typeUTF8Text || type == typeChar) && toType != typeFileURL) {
                // Between the two text types only the type label changes; the bytes are not
                // re-encoded.
                text = ToString(data);
            } else if (type == typeFileURL && toType == typeUTF8Text) {
                auto path = PathFromFileURL(ToString(data));
                if (!path)
                    break;
                text = *path;
            } else {
                break;
            }
            // Only a file spec gets here with a URL as the goal, so text is a plain path that has
            // not been escaped yet.
            if (toType == typeFileURL)
                text = FileURLFromPath(text);
            out->data = ToBytes(text.data(), text.size());
            return noErr;
        }
        case typeSInt32: {
            SInt32 value;
            if (type == typeSInt16 && data.size() == 2) {
                SInt16 narrow;
                std::memcpy(&narrow, data.data(), 2);
                // Assignment extends the sign, so a short of -5 stays -5 as a long.
                value = narrow;
            } else if ((type == typeEnumerated || type == typeType) && data.size() == 4) {
                std::memcpy(&value, data.data(), 4);
            } else {
                break;
            }
            out->data = ToBytes(&value, 4);
            return noErr;
        }
        case typeSInt16: {
            if (type != typeSInt32 || data.size() != 4)
                break;
            SInt32 wide;
            std::memcpy(&wide, data.data(), 4);
            // Out-of-range values are refused instead of wrapped: 40000 would otherwise turn into
            // -25536.
            if (wide < -32768 || wide > 32767)
                break;
            const SInt16 narrow = static_cast<SInt16>(wide);
            out->data = ToBytes(&narrow, 2);
            return noErr;
        }
        case typeBoolean: {
            if (type != typeTrue && type != typeFalse)
                break;
            // The source type itself carries the value, so its data is ignored.
            const Boolean value = type == typeTrue;
            out->data = ToBytes(&value, 1);
            return noErr;
        }
        case typeAEList: {
            // Any single descriptor stands for the list of it alone; null for the empty list.
            if (type == typeAERecord || type == typeAppleEvent)
                break;
            // The flattened list must parse again in OpenContainer, so even the empty list goes
            // through FlattenRecord rather than being left with no bytes.
            Items items;
            if (type != typeNull)
                items.push_back(Item{typeWildCard, type, {data.begin(), data.end()}});
            out->data = FlattenRecord(items);
            return noErr;
        }
        default:
            break;
    }
    return errAECoercionFail;
}

}  // namespace vorlane::ae
