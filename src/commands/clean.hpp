#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "platform/removal.hpp"
#include "rules/selection.hpp"

namespace klarix::clean {

constexpr std::size_t recycle_batch_limit = 256;

enum class Removal { ToTrash, Delete };

// Why the skipped files of a category stayed; the counts add up to files_skipped.
struct SkipReasons {
    std::uint64_t in_use = 0;
    std::uint64_t no_trash = 0;
    std::uint64_t denied = 0;
    // Replaced, gone, grown a second name or become a link between selection and removal.
    std::uint64_t changed = 0;
};

struct CleanResult {
    std::string category_id;
    // The lengths of the files removed (the scan's `bytes` of them).
    std::uint64_t bytes_freed = 0;
    std::uint64_t files_removed = 0;
    std::uint64_t files_skipped = 0;
    SkipReasons skipped;
    bool moved_to_trash = false;
    // The clean was stopped before this category was done (or before it was begun: then
    // nothing of it was touched).
    bool cancelled = false;
    // Folders and entries the walk could not read, by kind of failure: what they hold was
    // neither removed nor counted as skipped.
    rules::WalkErrors walk_errors;
    // The space the removed files gave back on their volume: their blocks (less than their
    // lengths for a sparse file, more for small files in whole blocks), a file with other names
    // counted only when its last name went.
    std::uint64_t freed_on_disk = 0;
};

// A file the selection walk chose under `root`, as a removal takes it: with the listing's
// length, identity, allocation and names.
platform::Candidate selected_candidate(const rules::Path& root, const rules::SelectedFile& file);

// Counts one file's fate into a category's result: removed with its size, or skipped by reason.
void count_fate(CleanResult& result, const platform::Candidate& file, platform::Fate fate);

// What "clean://progress" reports, while a category is cleaned and once at its end.
struct CleanProgress {
    std::string category_id;
    std::uint64_t files_done = 0;  // removed or skipped
    // Selected so far: files are removed while the walk still finds more, so this grows until
    // the category's walk is done, and is final in the category's last event.
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    // Of those, the space given back on disk (CleanResult::freed_on_disk so far).
    std::uint64_t freed_on_disk = 0;
};
void to_json(Json& j, const CleanProgress& p);

constexpr const char* progress_event = "clean://progress";

// How a running clean is watched and stopped.
struct CleanControl {
    // Raised to stop between two files: no file is touched after that.
    const std::atomic<bool>* cancel = nullptr;
    // Called at most every 100 ms while a category is cleaned, and at its end.
    std::function<void(const CleanProgress&)> progress;
};

void to_json(Json& j, const SkipReasons& s);
void to_json(Json& j, const CleanResult& r);

// At most this many selected files wait for their removal at any time, so that a clean holds
// little however many files a category selects.
constexpr std::size_t removal_batch_limit = 256;
// ... and at most this many bytes of their paths (files deep below their root have long ones).
constexpr std::size_t removal_batch_path_bytes = 1 << 20;

// Makes the remover of one clean (the system's, or a test's wrapped one).
using RemoverFactory = std::function<std::unique_ptr<platform::Remover>()>;

// Told of every file moved to the Trash and where it went there, as it goes.
using TrashedSink =
    std::function<void(const platform::Candidate& file, const platform::TrashPlace& place)>;

// Resolves every id first (an unknown one fails the whole call before anything is touched),
// then cleans the categories one after the other in the order given. Files are removed in
// small batches while their roots are walked, each file checked again right before it goes.
std::variant<std::vector<CleanResult>, AppError> run_clean(const std::vector<std::string>& ids,
                                                           Removal removal,
                                                           const rules::Machine& machine,
                                                           const RemoverFactory& make_remover,
                                                           const TrashedSink& trashed = {},
                                                           const CleanControl& control = {});

}  // namespace klarix::clean
