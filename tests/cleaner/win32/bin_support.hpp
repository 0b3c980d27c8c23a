#pragma once

// The scratch Recycle Bin of the test run: Wine keeps it in the Trash below the scratch
// $XDG_DATA_HOME, so its files can be looked at (and emptied) on disk.
#include <cstdlib>
#include <string>
#include <vector>

#include "cleaner/cleaner_support.hpp"

namespace klarix::test {

// Whether the bin is the scratch one, which the cases may fill and empty.
inline bool scratch_bin() {
    return std::getenv("XDG_DATA_HOME") != nullptr && !trash_files_folder().empty();
}

// The files in the bin whose names start with `stem` (a name taken there gets a suffix).
inline std::vector<fs::path> in_bin_named(const std::string& stem) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(trash_files_folder()))
        if (entry.path().filename().string().starts_with(stem)) out.push_back(entry.path());
    return out;
}

}  // namespace klarix::test
