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

// A character of a name that is shown as it is: valid UTF-8 beyond the C1 controls (U+0080 to
// U+009F), which act as escape sequences on some terminals. Length 0 for anything else.
Utf8Char ShownAsItIs(std::string_view text, size_t at) {
    Utf8Char ch = DecodeUtf8(text, at);
    if (ch.codePoint < 0xA0)
        ch.length = 0;
    return ch;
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

Utf8Char DecodeUtf8(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80)
        return {lead, 1};
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return {0, 0};
    char32_t cp = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {0, 0};
        cp = cp << 6 | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {0, 0};
    return {cp, length};
}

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
        } else if (const Utf8Char ch = c >= 0x80 ? ShownAsItIs(text, i) : Utf8Char{};
                   ch.length > 0) {
            if (Invisible(ch.codePoint))
                AppendCodePoint(out, ch.codePoint);
            else
                out.append(text.substr(i, ch.length));
            i += ch.length;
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
        } else if (const Utf8Char ch = c >= 0x80 ? ShownAsItIs(text, i) : Utf8Char{};
                   ch.length > 0) {
            out.append(Invisible(ch.codePoint) ? kReplacement : text.substr(i, ch.length));
            i += ch.length;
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
