// File names as the status line fits them to a terminal: any bytes (the first one gives the
// columns), read only within the name, and what is fitted never takes more columns than given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "process/TerminalColumns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t columns = data[0];
    // A copy of exactly the name's length, so that any read past it is caught.
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string fitted = vorlane::process::FitColumns(name, columns);
    if (vorlane::process::TextColumns(fitted) > columns)
        __builtin_trap();
    if (vorlane::process::TextColumns(name) <= columns && fitted != name)
        __builtin_trap();
    return 0;
}
