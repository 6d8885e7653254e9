#!/usr/bin/env python3
"""Writes toolbox/process/ColumnWidthTable.inc: the code points a terminal draws in no column
(combining and enclosing marks, format characters, Hangul medial vowels and final consonants)
and in two (East Asian wide and fullwidth characters, emoji shown as pictures), as sorted
ranges, from this Python's Unicode database. Run it again when that database is newer."""
import sys
import unicodedata


def ranges(predicate):
    out, start = [], None
    for cp in range(0x110000):
        if predicate(cp):
            if start is None:
                start = cp
        elif start is not None:
            out.append((start, cp - 1))
            start = None
    if start is not None:
        out.append((start, 0x10FFFF))
    return out


def zero(cp):
    if cp == 0x00AD:  # the soft hyphen is drawn where a line breaks at it: one column
        return False
    if 0x1160 <= cp <= 0x11FF or 0xD7B0 <= cp <= 0xD7FF:  # Hangul jungseong and jongseong
        return True
    return unicodedata.category(chr(cp)) in ("Mn", "Me", "Cf")


def wide(cp):
    if 0x20000 <= cp <= 0x2FFFD or 0x30000 <= cp <= 0x3FFFD:  # CJK planes, assigned or not
        return True
    if 0x1F1E6 <= cp <= 0x1F1FF:  # regional indicators: a flag pair is drawn two columns wide
        return True
    return unicodedata.east_asian_width(chr(cp)) in ("W", "F") and not zero(cp)


def table(name, rows):
    lines = [f"constexpr CodeRange {name}[] = {{"]
    for first, last in rows:
        lines.append(f"    {{0x{first:X}, 0x{last:X}}},")
    lines.append("};")
    return "\n".join(lines)


print(f"// Made by tools/column_widths.py from Unicode {unicodedata.unidata_version}; not edited"
      " by hand.")
print("// clang-format off")
print(table("kZeroColumns", ranges(zero)))
print(table("kTwoColumns", ranges(wide)))
print("// clang-format on")
