#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "system/system_files.hpp"

// What the scan and the clean of a system item share: its roots, and a walk that measures them.
namespace klarix::system {

// One folder an item's place names on this system.
struct Root {
    Path folder;
    std::string files;  // the place's file pattern
    const Place* place = nullptr;
};

// The folders the item's places name now, in place order. Missing ones are left out.
std::vector<Root> roots_of(const Item& item, const Context& context);

// Why a root may not be walked or cleaned, or nothing when it may: the root check of the
// user's clean (by identity, against the system's protected folders), and never a link.
std::optional<std::string> root_refusal(const Root& root, const Context& context);

struct Measure {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    // A root or a folder below it could not be read.
    bool unreadable = false;
};

// What the item's places hold now that its clean would take.
Measure measure_roots(const Item& item, const Context& context);

// The first tool folder holding a program of that name.
std::optional<Path> find_tool(const Context& context, std::string_view name);

// The tool items' own scans and cleans.
ItemScan scan_tool_item(const Item& item, const Context& context, ItemScan scan);
ItemClean clean_tool_item(const Item& item, const Context& context, ItemClean clean);

}  // namespace klarix::system
