// Column widths from the Unicode tables in ColumnWidthTable.inc (made by
// tools/column_widths.py), searched by halving.
#include "process/TerminalColumns.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "diagnostics/Diagnostics.h"

namespace vorlane::process {
namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "process/ColumnWidthTable.inc"

template <size_t N>
bool InTable(const CodeRange (&table)[N], char32_t c) {
    const CodeRange* end = std::end(table);
    const CodeRange* at = std::lower_bound(
        std::begin(table), end, c, [](const CodeRange& r, char32_t v) { return r.last < v; });
    return at != end && at->first <= c;
}

constexpr char32_t kPictureSelector = 0xFE0F;
constexpr char32_t kInvalid = 0xFFFFFFFF;

// One character of text: its code point (kInvalid for a byte that starts no valid sequence)
// and its length in bytes.
struct Decoded {
    char32_t c;
    size_t length;
};

Decoded DecodeAt(std::string_view text, size_t at) {
    const diag::Utf8Char ch = diag::DecodeUtf8(text, at);
    return ch.length == 0 ? Decoded{kInvalid, 1} : Decoded{ch.codePoint, ch.length};
}

// A character with the marks after it: what a cut keeps or drops whole.
struct Cluster {
    size_t begin;
    size_t end;
    size_t columns;
};

std::vector<Cluster> Clusters(std::string_view text) {
    std::vector<Cluster> clusters;
    for (size_t at = 0; at < text.size();) {
        const Decoded d = DecodeAt(text, at);
        const int columns = d.c == kInvalid ? 1 : CodePointColumns(d.c);
        if (columns == 0 && !clusters.empty()) {
            Cluster& last = clusters.back();
            // A narrow character asked to be drawn as a picture may take two columns.
            if (d.c == kPictureSelector && last.columns == 1)
                last.columns = 2;
            last.end = at + d.length;
        } else {
            clusters.push_back({at, at + d.length, size_t(columns)});
        }
        at += d.length;
    }
    return clusters;
}

}  // namespace

int CodePointColumns(char32_t c) {
    if (c < 0x300)
        return c == 0 ? 0 : 1;
    if (InTable(kZeroColumns, c))
        return 0;
    return InTable(kTwoColumns, c) ? 2 : 1;
}

size_t TextColumns(std::string_view text) {
    size_t columns = 0;
    for (const Cluster& cluster : Clusters(text))
        columns += cluster.columns;
    return columns;
}

std::string FitColumns(std::string_view text, size_t columns) {
    const std::vector<Cluster> clusters = Clusters(text);
    size_t total = 0;
    for (const Cluster& cluster : clusters)
        total += cluster.columns;
    if (total <= columns)
        return std::string(text);
    if (columns == 0)
        return "";
    // The start gets the larger half of what the ellipsis leaves, the end the rest.
    const size_t room = columns - 1;
    size_t headRoom = room - room / 2, tailRoom = room / 2;
    size_t head = 0, used = 0;
    while (head < clusters.size() && used + clusters[head].columns <= headRoom)
        used += clusters[head++].columns;
    // Room the start could not use (a wide character at the cut) goes to the end.
    tailRoom += headRoom - used;
    size_t tail = clusters.size();
    used = 0;
    while (tail > head && used + clusters[tail - 1].columns <= tailRoom)
        used += clusters[--tail].columns;
    std::string out(text.substr(0, head ? clusters[head - 1].end : 0));
    out += "\u2026";
    if (tail < clusters.size())
        out += text.substr(clusters[tail].begin);
    return out;
}

}  // namespace vorlane::process
