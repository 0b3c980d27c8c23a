#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/folders.hpp"
#include "rules/catalogue.hpp"

// The system's own junk, which only an administrator may remove: a fixed table compiled into
// the elevated program. Nothing in it can be widened by a caller: the program takes item ids
// and nothing else.
namespace klarix::system {

// The system folder a place is relative to. With a test prefix each of them lies below it.
enum class Base {
    FileSystemRoot,  // Linux: "/"
    Windows,         // the Windows folder (C:\Windows)
    ProgramData,     // C:\ProgramData
    SystemDrive,     // the root of the drive Windows runs from (C:\)
};

// How an item is cleaned when the system has a tool of its own for it: the tool, with fixed
// arguments, instead of removing files by hand.
enum class Tool { None, AptGet, Journal, Snap, Flatpak, Dism };

// Whether the emptied folders below an item's roots are removed after its files. Folders that
// programs or services create and expect to find stay.
enum class EmptyFolders { Keep, Remove };

struct Place {
    Base base;
    // Components separated by "/", a component may hold "*" (expanded as the user's catalogue
    // expands its patterns); empty means the base itself.
    std::string_view pattern;
    // As in the user's catalogue: empty for the whole tree below each folder found, otherwise
    // the name pattern of the only files that count, those directly in the folder.
    std::string_view files = {};
    // Names (may hold "*") directly in the root that are never entered nor removed: what a
    // running service keeps there.
    std::vector<std::string_view> skip = {};
};

struct Item {
    std::string_view id;
    std::string_view name;
    // What the item is and what rebuilds it, in the house's words.
    std::string_view description;
    // What cleaning it takes away that the user might miss.
    std::string_view takes_away;
    rules::Default selection;
    // Where its files lie: cleaned by hand when `tool` is None, otherwise measured only (what
    // the tool will remove, as far as it can be told beforehand).
    std::vector<Place> places;
    std::uint64_t min_age_hours = 0;
    EmptyFolders folders = EmptyFolders::Keep;
    Tool tool = Tool::None;
};

// The items of a system, in the order the page shows them.
const std::vector<Item>& linux_items();
const std::vector<Item>& windows_items();
const std::vector<Item>& items(platform::FolderLayout layout);

// The item of that id, or nullptr when the table has none.
const Item* find_item(platform::FolderLayout layout, std::string_view id);

// How long the journal is kept by its clean: the argument of journalctl's --vacuum-time and the
// age the scan measures with.
constexpr std::string_view journal_keep_text = "2weeks";
constexpr std::uint64_t journal_keep_hours = 14 * 24;

}  // namespace klarix::system
