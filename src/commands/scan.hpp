#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/command.hpp"
#include "core/parallel.hpp"
#include "rules/selection.hpp"
#include "walk/parallel_walk.hpp"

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

// A file's place in the order the sequential walk of its category meets it (the index of its
// root among the category's safe folders first).
using WalkPlace = walk::WalkPlace;

// The files of one part of a category's walk that can still end in its TopFiles once all parts
// are put back in walk order: every file larger than the 50th largest size offered, and of
// that size the first 50 in walk order. Any other file would have been dropped or displaced by
// the sequential walk, whatever the other parts hold, so a category walked in parts keeps
// exactly the files its sequential walk keeps. Holds fewer than 100 files.
class TopCandidates {
  public:
    struct File {
        std::uint64_t size;
        WalkPlace place;
        Path path;
    };
    // Decides before the place and path of a file are built.
    bool wanted(std::uint64_t size) const;
    void offer(File file);
    void merge(const TopCandidates& other);
    // The kept files, offered to a TopFiles in walk order.
    TopFiles replay() const;

  private:
    struct Order {
        bool operator()(const File& a, const File& b) const {
            if (a.size != b.size) return a.size > b.size;
            return a.place < b.place;
        }
    };
    std::multiset<std::uint64_t> m_sizes;  // the 50 largest sizes offered
    std::set<File, Order> m_kept;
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
    // Whether every root the clean would walk has a Recycle Bin / Trash to take its files.
    bool trash_supported = true;
    bool selected_by_default = true;
    std::string kind = "files";  // "files", or "trash" for emptying the Trash
    // Folders and entries the walk could not read, by kind of failure.
    rules::WalkErrors walk_errors;
    // What the files take on their volume (their blocks), beside `bytes`, their lengths: the
    // space a clean gives back. The Recycle Bin's contents count by length.
    std::uint64_t allocated = 0;
};

struct ScanSummary {
    std::vector<CategoryScan> categories;
    std::uint64_t total_bytes = 0;
    std::uint64_t total_files = 0;
    std::uint64_t duration_ms = 0;
    // Stopped on request: the figures are those of the part walked until then.
    bool cancelled = false;
};

struct ScanProgress {
    std::uint64_t done;
    std::uint64_t total;
    std::string category_id;
    std::string category_name;
    std::uint64_t bytes_so_far;
    std::uint64_t files_so_far;
    // A category still being walked (the first such in catalogue order), so the page can name
    // what the scan is doing rather than what it last finished; empty once all are done.
    std::string walking_id;
    std::string walking_name;
};

void to_json(Json& j, const TopFile& f);
void to_json(Json& j, const CategoryScan& c);
void to_json(Json& j, const ScanSummary& s);
void to_json(Json& j, const ScanProgress& p);

constexpr const char* progress_event = "scan://progress";

// Measures one category, the whole of it on the calling thread, in the sequential walk order:
// what the scan reports for it however its folders were shared out between workers.
CategoryScan measure(const rules::Category& category, const rules::Machine& machine);

struct ScanOptions {
    std::size_t workers = logical_processors();
    // Hand every folder below a root to the pool as a task of its own, not only when a worker
    // is idle: the most reordered walk, for tests.
    bool split_every_folder = false;
    // Raised to stop the scan: no folder is entered after that, no category started.
    const std::atomic<bool>* cancel = nullptr;
    // The ids of the categories to measure again (after an undo put files back in them); empty:
    // every category. Ids the catalogue does not know are passed over.
    std::vector<std::string> only = {};
};

// The junk scan: the categories measured on the parallel pool, one progress event per
// category, the summary sorted by size, largest first. A worker left without a category of its
// own takes over folders of a category still being walked; the results are those of the
// sequential walk all the same.
ScanSummary run_scan(const rules::Machine& machine, Emitter& emitter,
                     const ScanOptions& options = {});

}  // namespace klarix::scan
