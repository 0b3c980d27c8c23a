#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "rules/selection.hpp"

namespace klarix::scan {

using rules::Path;

constexpr std::size_t top_file_limit = 50;

// The largest files of one category: at most 50, the smallest found at once. A file only as
// large as the smallest entry never displaces it, so of equal sizes the first ones offered stay.
class TopFiles {
  public:
    void offer(const rules::SelectedFile& file);
    void offer(std::uint64_t size, const Path& path);
    // Largest first.
    std::vector<std::pair<std::uint64_t, Path>> largest_first() const;
    std::size_t size() const { return m_entries.size(); }

  private:
    struct Order {
        bool operator()(const std::pair<std::uint64_t, Path>& a,
                        const std::pair<std::uint64_t, Path>& b) const {
            if (a.first != b.first) return a.first < b.first;
            // Component by component, each by the code values of its characters.
            return a.second.compare(b.second) < 0;
        }
    };
    std::set<std::pair<std::uint64_t, Path>, Order> m_entries;
};

struct TopFile {
    std::string path;
    std::uint64_t size;
};

struct CategoryScan {
    std::string id;
    std::string name;
    std::string description;
    std::string group;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::vector<std::string> roots;
    std::vector<TopFile> top_files;
};

struct ScanSummary {
    std::vector<CategoryScan> categories;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_files = 0;
    std::uint64_t duration_ms = 0;
};

struct ScanProgress {
    std::uint64_t done;
    std::uint64_t total;
    std::string category_id;
    std::string category_name;
    std::uint64_t bytes_so_far;
};

void to_json(Json& j, const TopFile& f);
void to_json(Json& j, const CategoryScan& c);
void to_json(Json& j, const ScanSummary& s);
void to_json(Json& j, const ScanProgress& p);

constexpr const char* progress_event = "scan://progress";

// Measures one category (the whole of it on the calling thread).
CategoryScan measure(const rules::Category& category, const rules::Machine& machine);

// The junk scan: every category measured on the parallel pool, one progress event per
// category, the summary sorted by size, largest first.
ScanSummary run_scan(const rules::Machine& machine, Emitter& emitter);

}  // namespace klarix::scan
