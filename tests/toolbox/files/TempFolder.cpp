/*
 * Gives the file tests a temporary folder that cleans up after itself, and helpers to fill it, run
 * shell commands and turn specs and type codes into text.
 */
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

TempFolder::TempFolder() {
    std::string templ = std::string(VORLANE_BINARY_DIR) + "/files-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        ADD_FAILURE() << "mkdtemp failed";
    path_ = templ;
}

TempFolder::~TempFolder() {
    // With an error code, remove_all reports failure without throwing, which would end the process
    // from a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

bool RunCommand(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A quote must close the quoted text, stand escaped and reopen it: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string SpecName(const FSSpec& spec) {
    return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

std::string FourCCText(OSType type) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char(type >> (24 - 8 * i));
    return s;
}
