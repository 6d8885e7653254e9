// Escaping of outside names before they reach a terminal or a log.
#include <cstdint>
#include <cstdio>

#include "diagnostics/Diagnostics.h"

namespace vorlane::diag {
namespace {

void AppendHex(std::string& out, uint8_t byte) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02x", byte);
    out += buf;
}

// The length of the valid UTF-8 sequence that starts text[at], or 0 if it is not one.
// Overlong forms, surrogates and code points beyond U+10FFFF are not valid.
size_t Utf8Length(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    uint8_t lead = byte(at);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    uint32_t cp = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (byte(at + i) & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    // C1 controls (U+0080-U+009F) act as escape sequences on some terminals.
    if (cp < 0xA0)
        return 0;
    return length;
}

// The code point of the valid sequence of length n at text[at].
uint32_t CodePoint(std::string_view text, size_t at, size_t n) {
    uint32_t cp = uint8_t(text[at]) & (0x7F >> n);
    for (size_t i = 1; i < n; ++i)
        cp = cp << 6 | (uint8_t(text[at + i]) & 0x3F);
    return cp;
}

// Characters that are not seen but change what is shown: the bidirectional marks, embeddings,
// overrides and isolates, which can show a name's end first ("evil\u202eyaw.wav"), and the
// zero-width characters, which make two names that look alike differ.
bool Invisible(uint32_t cp) {
    return cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

void AppendCodePoint(std::string& out, uint32_t cp) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "\\u%04x", cp);
    out += buf;
}

}  // namespace

std::string FourCharText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint8_t c = uint8_t(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            if (c == '\\')
                out += '\\';
            out += char(c);
            ++i;
        } else if (c == '\n' || c == '\t' || c == '\r') {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            ++i;
        } else if (size_t n = c >= 0x80 ? Utf8Length(text, i) : 0; n > 0) {
            if (const uint32_t cp = CodePoint(text, i, n); Invisible(cp))
                AppendCodePoint(out, cp);
            else
                out.append(text.substr(i, n));
            i += n;
        } else {
            AppendHex(out, c);
            ++i;
        }
    }
    return out;
}

std::string Publishable(std::string_view text) {
    static constexpr std::string_view kReplacement = "\uFFFD";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = uint8_t(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
            ++i;
        } else if (size_t n = c >= 0x80 ? Utf8Length(text, i) : 0; n > 0) {
            out.append(Invisible(CodePoint(text, i, n)) ? kReplacement : text.substr(i, n));
            i += n;
        } else {
            // A C1 control is one character, and one replacement.
            const bool c1 =
                c == 0xC2 && i + 1 < text.size() && (uint8_t(text[i + 1]) & 0xE0) == 0x80;
            out += kReplacement;
            i += c1 ? 2 : 1;
        }
    }
    return out;
}

std::string DisplayName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (auto slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1)
        path.remove_prefix(slash + 1);
    return std::string(path);
}

}  // namespace vorlane::diag
