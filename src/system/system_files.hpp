#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/process.hpp"
#include "platform/removal.hpp"
#include "platform/system_folders.hpp"
#include "platform/walk.hpp"
#include "rules/selection.hpp"
#include "system/items.hpp"

namespace klarix::system {

using platform::Path;

// The system folders the items are relative to on this run: the system's own, or all of them
// below a test prefix.
struct SystemPlaces {
    platform::FolderLayout layout = platform::FolderLayout::Freedesktop;
    std::optional<Path> file_system_root;
    std::optional<Path> windows;
    std::optional<Path> program_data;
    std::optional<Path> system_drive;
    // Searched in order for a tool's program.
    std::vector<Path> tool_folders;
    // What the root check guards: the system's protected folders, and with a prefix the same
    // folders below it too.
    platform::UserFolders guard;
    // Where the volume a tool frees space on is measured (the system drive, or the root).
    Path volume;
};

// The places of this system (`prefix` empty), or of a copy of its folders below `prefix`.
SystemPlaces system_places(platform::FolderLayout layout, const platform::SystemFolders& folders,
                           const std::optional<Path>& prefix);

// Runs a tool's program with arguments and waits for it; nothing when it could not be started.
using ToolRunner = std::function<std::optional<platform::ProgramRun>(
    const Path& program, const std::vector<std::string>& args)>;

// The runner that starts the real program, in an environment of its own (Linux: PATH of the
// tool folders and the C locale, so its output can be read) rather than the caller's.
ToolRunner program_runner(const SystemPlaces& places);

// Everything a scan or clean of system items reads or changes the machine through.
struct Context {
    SystemPlaces places;
    const platform::FileSystem& files;
    ToolRunner run_tool;
    std::function<std::unique_ptr<platform::Remover>()> make_remover;
};

enum class SizeState {
    Measured,     // `bytes` and `files` are what the item holds now (or the tool's estimate)
    NeedsAccess,  // its places could not be read without the administrator's rights
    Unknown,      // only the tool knows, and it says so only by doing it
};

struct ItemScan {
    std::string id;
    std::string name;
    std::string description;
    std::string takes_away;
    bool selected_by_default = true;
    // False where the item's tool is missing or does not answer as that tool does: the item
    // is "not available on this system" and is not offered.
    bool available = true;
    bool by_tool = false;
    SizeState size = SizeState::Measured;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    // Where the figure comes from when it is not a count of files (a tool's estimate).
    std::string note;
};

struct SkipCounts {
    std::uint64_t in_use = 0;
    std::uint64_t denied = 0;
    // Replaced, gone, grown a second name or become a link between selection and removal.
    std::uint64_t changed = 0;
};

struct ItemClean {
    std::string id;
    bool available = true;
    std::uint64_t bytes_freed = 0;
    std::uint64_t files_removed = 0;
    std::uint64_t files_skipped = 0;
    SkipCounts skipped;
    // Why parts of the item were not cleaned, in words (a refused place, a tool's complaint).
    std::vector<std::string> errors;
};

void to_json(Json& j, const ItemScan& scan);
void to_json(Json& j, const SkipCounts& counts);
void to_json(Json& j, const ItemClean& clean);
std::string_view size_state_text(SizeState state);

// Measures one item.
ItemScan scan_item(const Item& item, const Context& context);

// Cleans one item: its files by hand, or through its tool with the tool's fixed arguments.
ItemClean clean_item(const Item& item, const Context& context);

}  // namespace klarix::system
