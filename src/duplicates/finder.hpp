#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/parallel.hpp"
#include "platform/files.hpp"

namespace klarix::duplicates {

// A set of files with identical content.
struct DuplicateGroup {
    std::string hash;                // SHA-256 of the content, 64 lower-case hex digits
    std::uint64_t size = 0;          // bytes, the same for every file of the set
    std::vector<std::string> files;  // at least two, in the order the walk met them
};

void to_json(Json& j, const DuplicateGroup& group);

// Reading is done in large pieces: fewer system calls, and the digest runs over long spans.
constexpr std::size_t read_buffer_size = std::size_t{1} << 20;
// Files of one size are first told apart by their first bytes, where most of them differ; a file
// no longer than this is finished in that one read.
constexpr std::size_t first_block_size = std::size_t{4} << 10;

// What the finder needs from the machine. Tests replace a member to make a failure that the
// real system cannot make on demand (a file that refuses to open when the test runs as root).
struct FinderServices {
    std::function<std::optional<std::vector<platform::FolderItem>>(const std::filesystem::path&)>
        list_folder = platform::list_folder;
    // Left empty, files are opened by name in their opened folder, which spares the system a
    // walk of the whole path for every file.
    std::function<platform::OsResult<platform::File>(const std::filesystem::path&)>
        open_for_reading;
    std::size_t workers = logical_processors();
    // At most read_buffer_size.
    std::size_t first_block = first_block_size;
};

// Every set of two or more distinct files below `dir` whose sizes and SHA-256 digests agree,
// largest size first (sets of one size in walk order of their first file). Only reads. Empty
// files, links and files that cannot be read are never part of a set; hard links of one file
// count once, by the first path met. A `dir` that cannot be listed, or that is not an absolute
// path (platform::is_absolute_path), gives no sets.
std::vector<DuplicateGroup> find_duplicates(const std::filesystem::path& dir,
                                            const FinderServices& services = {});

}  // namespace klarix::duplicates
