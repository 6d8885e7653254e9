// How many columns of a terminal text takes, and fitting text into a number of columns, as
// terminals draw UTF-8: combining marks and format characters take none, East Asian wide and
// fullwidth characters and emoji take two, everything else one. Where terminals differ (emoji
// sequences, a variation selector asking for a picture) the wider count is taken, so that what
// is fitted never runs past the columns given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::process {

// The columns of one code point: 0, 1 or 2.
int CodePointColumns(char32_t c);

// The columns text takes (UTF-8; a byte that starts no valid sequence counts as one column).
size_t TextColumns(std::string_view text);

// text as it is when it takes at most columns; else its start and its end around "…", which
// together take at most columns, never splitting a character from the marks that follow it.
std::string FitColumns(std::string_view text, size_t columns);

}  // namespace vorlane::process
