#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "platform/folders.hpp"
#include "platform/recycle_bin.hpp"
#include "platform/walk.hpp"
#include "rules/catalogue.hpp"
#include "rules/custom.hpp"
#include "rules/keep.hpp"

namespace klarix::rules {

// One rule of the catalogue expanded on this machine.
struct Category {
    std::string id;
    std::string name;
    std::string description;
    CategoryGroup group;
    std::uint64_t min_age_hours;
    // Root folders found now, in pattern order; refused roots stay listed.
    std::vector<Path> folders;
    bool selected_by_default = true;
    CategoryKind kind = CategoryKind::Files;
    // One per folder, in the same order: empty where the whole tree below the folder counts,
    // else the name pattern of the only files that count, those directly in the folder.
    std::vector<std::string> file_patterns = {};

    // A folder the user added: its root passes the whole root check even where only the files
    // directly in it count, and `refused` (unsafe, or become a link, when the categories were
    // built) keeps it from being walked at all.
    bool user_folder = false;
    bool refused = false;

    std::string_view files_in(std::size_t root) const {
        return root < file_patterns.size() ? std::string_view(file_patterns[root])
                                           : std::string_view();
    }
};

// What the rules read from the machine: the user's folders and the file system. Commands take
// the system's; tests give a scratch tree and wrapped services.
struct Machine {
    const platform::UserFolders& folders;
    const platform::FileSystem& files;
    platform::FolderLayout layout;
    // What the user keeps out of every clean (from the settings).
    KeepList keep = {};
    // The Windows Recycle Bin that a Trash category without folders measures and empties;
    // none on Linux and in tests that leave the system's alone.
    const platform::RecycleBin* recycle_bin = nullptr;
    // The folders the user added (from the settings), and the settings file they may not hold.
    std::vector<CustomFolder> custom = {};
    Path settings_file = {};
};

// Case-insensitive (ASCII only) wildcard match of one pattern component against a name.
bool wildcard_match(std::string_view component, std::string_view name);

// The text of both paths, without trailing separators, equal under ASCII case folding.
bool same_path(const Path& a, const Path& b);

// Expands one pattern below `base`; "*" components do not take the names in `except`.
std::vector<Path> expand_pattern(const Path& base, std::string_view pattern,
                                 const platform::FileSystem& files,
                                 const std::vector<std::string_view>& except = {});

// Every rule of the layout's catalogue, expanded now, in catalogue order, then a category for
// each folder the user added, in the settings' order. Never fails.
std::vector<Category> build_categories(const Machine& machine);

// Whether a root may be walked and cleaned.
bool is_safe_root(const Path& folder, const platform::UserFolders& folders);

// Why the folder at `place`, as it really lies, may not be cleaned, or nothing when it may (or
// cannot be opened): it is a file system's root, is or holds the home or a protected folder,
// or is, holds or lies inside the Trash or Klarix's own folder. Compared by identity (device
// and inode; volume serial and file id), never by the text.
std::optional<std::string> identity_refusal(const Path& place, const platform::UserFolders& folders);

// Why `path` may not be moved away as a whole (to the Trash), or nothing when it may: it must
// be absolute, and neither a drive's root, the home folder, one of the protected folders nor a
// folder holding one of them, also when links on the way lead there.
std::optional<std::string> move_refusal(const Path& path, const platform::UserFolders& folders);

// Whether the category's root number `root` may be walked and cleaned: the root safety check
// where the whole tree counts. A root that counts only files of one name pattern directly in
// it may be a folder the check refuses as a whole (the home folder holds the desktop's session
// logs): it must be absolute, not a drive root, and its pattern must name something.
bool root_admitted(const Category& category, std::size_t root,
                   const platform::UserFolders& folders);

// The root as the scan shows it: the folder, or the folder joined with its file pattern.
std::string root_text(const Category& category, std::size_t root);

// Current time in 100-ns units since 1601-01-01 UTC (the unit of Entry::write_time).
std::int64_t file_time_now();

// The cutoff of the age test for a minimum age, at `now`; 1970-01-01 when the age does not fit.
std::int64_t selection_cutoff(std::uint64_t min_age_hours, std::int64_t now);
std::int64_t selection_cutoff(std::uint64_t min_age_hours);

// One file chosen by the selection walk. Its full path is built only when asked for.
struct SelectedFile {
    const Path& folder;
    const platform::Entry& entry;
    Path path() const { return folder / entry.name; }
    std::uint64_t size() const { return entry.size; }
};

// Folders and entries a walk met but could not read, counted by the kind of failure
// (platform::error_reason); what vanished meanwhile is not counted. Shown with every result, so
// a clean that could not look everywhere never reads as a clean that found nothing.
struct WalkErrors {
    std::map<std::string, std::uint64_t> by_reason;

    void count(int code);
    void merge(const WalkErrors& other);
    std::uint64_t total() const;
};
void to_json(Json& j, const WalkErrors& errors);

// What the selection walk does with one entry of a listing.
enum class Verdict { Enter, Select, PassOver };
// With `names` set (a root's file pattern), only files whose names match are selected and no
// folder is entered.
Verdict judge(const platform::Entry& entry, std::uint64_t min_age_hours, std::int64_t cutoff,
              std::string_view names = {});

// Walks `root` and delivers, in walk order, each file that the category holds. Kept paths are
// neither selected nor entered; a root that is kept, or lies in a kept folder, is not walked.
void select_files(const platform::FileSystem& files, const Path& root, std::uint64_t min_age_hours,
                  std::int64_t cutoff, const KeepList& keep,
                  const std::function<void(const SelectedFile&)>& each,
                  const std::atomic<bool>* stop = nullptr, std::string_view names = {},
                  WalkErrors* errors = nullptr);

// Like select_files(), for a folder that a listing or walk met below a root: the folder is not
// entered when it has become a link since.
void select_files_inside(const platform::FileSystem& files, const Path& folder,
                         std::uint64_t min_age_hours, std::int64_t cutoff, const KeepList& keep,
                         const std::function<void(const SelectedFile&)>& each,
                         WalkErrors* errors = nullptr);

// 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr std::int64_t unix_epoch_file_time = 116444736000000000LL;

}  // namespace klarix::rules
