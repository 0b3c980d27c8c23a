#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/folders.hpp"

namespace klarix::rules {

// Why a folder the user offers as a category of their own ("Add a folder to clean") cannot be
// one, or none when it can. Refused: a folder that is not absolute, a drive or file system
// root, the home folder itself, any of the user's own and the system's protected folders, any
// folder above one of them (cleaning it would clean them), and a folder holding the settings
// file (cleaning it would forget the user's choices). A folder below a protected one (an old
// projects folder inside Documents) is the user's to choose. Compared by whole path
// components, ignoring ASCII letter case on Windows.
std::optional<std::string> custom_folder_refusal(const platform::Path& folder,
                                                 const platform::UserFolders& folders,
                                                 const platform::Path& settings_file,
                                                 platform::FolderLayout layout);

// A folder the user added to clean, as the settings hold it. It becomes the category
// custom_category_id(id), after the catalogue's.
struct CustomFolder {
    std::uint64_t id = 0;
    platform::Path path;
    std::string name;
    std::uint64_t min_age_days = 0;
    // Whether the files in its subfolders count too, or only those directly in it.
    bool subfolders = false;
};

// "custom:<id>".
std::string custom_category_id(std::uint64_t id);

// The description every added folder's category carries.
constexpr const char* custom_description = "A folder you added.";

}  // namespace klarix::rules
