// Backends chosen by name from a table, as the sound outputs and the UI backends are: each
// table lists {name, description, open-or-load function}, the default first, and a setting in
// the environment names one of them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "diagnostics/Diagnostics.h"

namespace vorlane::loader {

// The entry called `wanted`. An unknown name is said once, with the names that are known, and
// the default (the table's first entry) is used instead: a mistyped setting still plays.
template <class Entry>
const Entry& FindDriver(std::span<const Entry> table, std::string_view wanted,
                        std::string_view setting) {
    for (const Entry& entry : table) {
        if (entry.name == wanted)
            return entry;
    }
    std::string known;
    for (const Entry& entry : table) {
        known += known.empty() ? "" : ", ";
        known += entry.name;
    }
    std::string line = std::string(setting) + "=" + diag::Printable(wanted) + " is not known (" +
                       known + "); using " + std::string(table.front().name);
    diag::Line(line);
    return table.front();
}

}  // namespace vorlane::loader
