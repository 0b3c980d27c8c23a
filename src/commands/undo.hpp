#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "platform/removal.hpp"

namespace klarix::undo {

using Path = std::filesystem::path;

constexpr const char* record_name = "last-clean.json";

// One file of a Trash clean: where it was, and where it went in the Trash.
struct TrashedFile {
    Path original;
    Path trash;                   // the trash folder, holding files/ and info/
    Path::string_type name;       // its name in files/; its record is info/NAME.trashinfo
};

// Writes the record of the last Trash clean beside the settings, replacing the one before.
// Returns the error text, or empty.
std::string write_record(const Path& folder, const std::vector<TrashedFile>& files);

struct RestoreResult {
    std::uint64_t restored = 0;
    std::uint64_t already_gone = 0;  // no longer in the Trash
    // Files left in the Trash because something now exists at their original path.
    std::vector<std::string> conflicts;
};
void to_json(Json& j, const RestoreResult& r);

// Puts back every file of the record that is still in the Trash, recreating the folders above
// it, never over something that exists at its path; those stay in the Trash, and the record
// then holds only them. No record: nothing to restore. Fails with a text when the record
// cannot be read.
std::variant<RestoreResult, std::string> restore(const Path& folder);

}  // namespace klarix::undo
