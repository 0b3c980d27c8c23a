#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "space/tree.hpp"

// The disk map in ncdu's JSON export format (major version 1, minor 2, as `ncdu -o` writes it),
// so that a map made here opens in ncdu and a server's `ncdu -o` file opens here.
namespace klarix::space {

struct ExportFacts {
    std::string progname;
    std::string progver;
    std::int64_t timestamp = 0;  // seconds since 1970
};

// The whole tree as one export: every folder with its own entry's sizes, every file, the
// names of a file with several of them marked as one file (hlnkc, ino, nlink).
std::string ncdu_export(const Tree& tree, const ExportFacts& facts);

// Limits an import keeps to, whatever the file says.
struct ImportLimits {
    std::size_t max_bytes = std::size_t{256} << 20;
    std::size_t max_depth = 4096;
    std::size_t max_items = std::size_t{64} << 20;
};

// Sizes above this are refused as no file's: they would overflow the sums of a folder.
constexpr std::uint64_t max_item_size = std::uint64_t{1} << 56;

// An import's text: a tree, or the reason it was refused in words for the page.
using Imported = std::variant<std::unique_ptr<Tree>, std::string>;

// Reads an export's text into a tree marked as imported. Names are kept as text to show:
// whatever they hold ("/", "..", a whole path) is never used to reach a file.
Imported ncdu_import(std::string_view text, const ImportLimits& limits = {});

}  // namespace klarix::space
