#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "rules/selection.hpp"

namespace klarix::listing {

// The largest page one call may ask for.
constexpr std::uint64_t max_page = 1000;

// One file the clean would remove, or one folder it would remove files from, with the totals
// of what it would remove below it.
struct ListedEntry {
    std::string path;
    std::string name;
    bool is_folder = false;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    // Last write in milliseconds since 1970-01-01 UTC; for a folder, of its newest file listed.
    std::int64_t modified = 0;
};

struct CategoryFiles {
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::vector<ListedEntry> entries;  // one page, largest first
    std::uint64_t total_entries = 0;   // of all pages
};

void to_json(Json& j, const ListedEntry& e);
void to_json(Json& j, const CategoryFiles& c);

struct PageRequest {
    std::string id;
    std::string folder;  // empty: the category's roots
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
};

// What the clean of one category would remove directly inside one folder: its files, and its
// folders with the totals below them, by the clean's own selection (age, owner, kind, links,
// kept paths), largest first, then by path. Only offset + limit entries are held however many
// the folder has. Fails with a text for the user: an unknown id, or a folder that is not a
// real folder inside one of the category's roots.
std::variant<CategoryFiles, std::string> list_category_files(const PageRequest& request,
                                                             const rules::Machine& machine);

}  // namespace klarix::listing
