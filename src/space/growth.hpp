#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "space/tree.hpp"

// What grew: each map of a folder leaves a compact summary of its larger folders (down to a
// depth, above a size), and the next map of the same folder is compared with it folder by folder.
namespace klarix::space {

struct SavedFolder {
    std::int64_t parent = -1;  // index in the summary; -1 for the measured folder itself
    std::string name;
    std::uint64_t allocated = 0;
};

struct Snapshot {
    std::string root;                  // the measured folder's path text
    std::int64_t taken = 0;            // ms since 1970
    std::uint32_t depth = 0;           // folders below the root that were kept, at most
    std::uint64_t threshold = 0;       // every folder at least this large was kept
    std::vector<SavedFolder> folders;  // parents before their children
};

struct SnapshotBounds {
    std::uint32_t depth = 6;
    std::uint64_t min_size = std::uint64_t{1} << 20;
    std::size_t max_folders = 4000;
};

// The summary of a tree as it is now.
Snapshot summarise(const Tree& tree, std::int64_t taken, const SnapshotBounds& bounds = {});

// A tree compared with the summary of an earlier map of the same folder.
class Growth {
  public:
    Growth() = default;
    Growth(const Tree& tree, Snapshot before);
    // Adds to a listing of `folder` what changed in it since the summary.
    void annotate(const Tree& tree, NodeIndex folder, Listing& listing) const;
    bool empty() const { return m_matched.empty(); }

  private:
    Snapshot m_before;
    std::vector<std::uint32_t> m_depth;                    // of each saved folder
    std::unordered_map<NodeIndex, std::size_t> m_matched;  // tree folder -> saved folder
    std::unordered_map<std::size_t, std::vector<std::size_t>> m_children;  // saved -> saved
    std::unordered_map<std::size_t, NodeIndex> m_found;  // saved folder -> tree folder
};

// The summaries of the last maps, one per folder, in one file of the application's folder.
class SnapshotStore {
  public:
    static constexpr std::size_t max_maps = 16;
    static constexpr std::size_t max_file_bytes = std::size_t{16} << 20;
    explicit SnapshotStore(std::filesystem::path file) : m_file(std::move(file)) {}
    // The summary of the last map of `root`, when there is one. A file that cannot be read as
    // summaries is set aside (NAME.unreadable-TIME) and counts as none.
    std::optional<Snapshot> load(const std::string& root) const;
    // Keeps `snapshot` in place of the earlier one of its folder; the oldest maps go first
    // when there are too many. False when the file could not be written.
    bool save(const Snapshot& snapshot) const;
    // Whether the last load() set a file aside, and as what.
    const std::filesystem::path& file() const { return m_file; }

  private:
    std::vector<Snapshot> read_all() const;
    std::filesystem::path m_file;
};

}  // namespace klarix::space
