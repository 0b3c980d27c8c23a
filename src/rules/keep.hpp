#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace klarix::rules {

using Path = std::filesystem::path;

// The paths the user keeps: never selected, nor anything below a kept folder. Paths are
// compared by whole components (a kept "/a/b" keeps "/a/b/c", not "/a/bc"), as the system
// compares names (case-insensitively on Windows).
class KeepList {
  public:
    KeepList() = default;
    explicit KeepList(const std::vector<Path>& paths);

    bool empty() const { return m_keys.empty(); }
    // Whether `path` is kept: it or a folder above it is in the list.
    bool covers(const Path& path) const;
    // Whether the entry `name` of `folder` is itself in the list. Walks ask this of every entry
    // they meet, and never enter a kept folder, so it need not look above the entry.
    bool holds(const Path& folder, const Path::string_type& name) const;

    // The form paths are compared in: components joined by the system's separator, without
    // "." and empty components, case-folded where the system ignores case.
    static Path::string_type key(const Path& path);

  private:
    std::unordered_set<Path::string_type> m_keys;
    // The last component of every kept path, so most entries are ruled out without building
    // their path.
    std::unordered_set<Path::string_type> m_names;
};

}  // namespace klarix::rules
