/*
 * Empties the user's trash for good, or, when asked to move files to the trash, only counts what
 * it holds as skipped. A category without folders goes to the recycle bin path, which compares the
 * bin's contents before and after the shell empties it. Otherwise each admitted root is handled in
 * a fixed order: select the files, delete them, remove the emptied folders, then drop info files
 * whose item is gone. That order matters, because each step relies on what the previous one has
 * already removed. One result gathers the counts of the roots, and the cancel flag is checked
 * between deletions and between steps.
 */
#include "commands/empty_trash.hpp"

#include <algorithm>

namespace klarix::clean {
namespace {

using platform::Candidate;
using platform::Fate;

constexpr std::string_view info_suffix = ".trashinfo";

// Removes the folders below a root once their contents are gone, deepest first.
class EmptiedFolders final : public platform::WalkVisitor {
  public:
    EmptiedFolders(const rules::Path& root, const rules::KeepList& keep,
                   platform::Remover& remover)
        : m_root(root), m_keep(keep), m_remover(remover) {}

    // Links are not descended into, so the walk stays inside the root.
    platform::Descend entry(const rules::Path& folder, const platform::Entry& entry) override {
        // A kept folder stays, even when it is empty.
        if (entry.reparse || entry.kind != platform::EntryKind::Folder ||
            m_keep.holds(folder, entry.name))
            return platform::Descend::No;
        return platform::Descend::Yes;
    }

    void left(const rules::Path& folder, const platform::Entry& entry) override {
        m_remover.remove_empty_folder(m_root, folder / entry.name);
    }

  private:
    // These are references, so the visitor must not outlive the root, keep list and remover;
    // empty_trash builds a new one for each root.
    const rules::Path& m_root;
    const rules::KeepList& m_keep;
    platform::Remover& m_remover;
};

// Without a cancel flag the run cannot be stopped. Relaxed order is enough, since no other data is
// read on the strength of the flag.
bool stopped(const CleanControl& control) {
    return control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed);
}

// Removes the info files of files/ items that are gone: an info file alone would make the
// Trash list an item that is no longer there.
void remove_orphaned_info(const rules::Path& files_folder, const rules::Machine& machine,
                          platform::Remover& remover) {
    const rules::Path info = files_folder.parent_path() / "info";
    std::vector<Candidate> orphans;
    machine.files.list(info, [&](const platform::Entry& entry) {
        if (entry.kind != platform::EntryKind::File || entry.reparse) return;
        const auto& name = entry.name;
        std::string text = platform::path_text(rules::Path(name));
        // A name that is nothing but the suffix names no item and is passed over.
        if (text.size() <= info_suffix.size() || !text.ends_with(info_suffix)) return;
        // "a.txt.trashinfo" has 15 characters; cutting the 10 of the suffix leaves "a.txt", the
        // name to look for in files/.
        auto item_name = name.substr(0, name.size() - info_suffix.size());
        Candidate item = Candidate::below(files_folder, files_folder, item_name, 0, {});
        if (remover.exists(item)) return;
        orphans.push_back(Candidate::below(info, info, name, entry.size, entry.id));
    });
    // Deleting waits until the listing is over, so the folder does not change while it is being
    // read.
    for (const auto& orphan : orphans) remover.delete_file(orphan);
}

CleanResult empty_recycle_bin(const rules::Category& category, Removal removal,
                              const platform::RecycleBin* bin) {
    CleanResult result;
    result.category_id = category.id;
    result.moved_to_trash = removal == Removal::ToTrash;
    if (bin == nullptr) return result;
    auto before = bin->contents();
    if (!before || before->items == 0) return result;
    if (removal == Removal::ToTrash) {
        result.files_skipped = before->items;
        result.skipped.no_trash = before->items;
        return result;
    }
    bin->empty();
    // If the bin cannot be read again, the old contents stand in: nothing counts as removed and
    // everything as skipped.
    auto after = bin->contents().value_or(*before);
    // What the shell could not remove stays in the bin and counts as skipped.
    const std::uint64_t left = std::min(after.items, before->items);
    // With 10 items before and 3 after, 7 are removed and 3 skipped. The min keeps these unsigned
    // subtractions from wrapping when the bin has grown meanwhile.
    result.files_removed = before->items - left;
    result.bytes_freed = before->bytes - std::min(after.bytes, before->bytes);
    // The shell tells the bin's contents by length only.
    result.freed_on_disk = result.bytes_freed;
    result.files_skipped = left;
    result.skipped.denied = left;
    return result;
}

}  // namespace

CleanResult empty_trash(const rules::Category& category, Removal removal,
                        const rules::Machine& machine, platform::Remover& remover,
                        const CleanControl& control) {
    if (category.folders.empty()) {
        // The only check on this path: once the shell starts emptying, the flag is not consulted.
        if (stopped(control)) {
            CleanResult untouched;
            untouched.category_id = category.id;
            untouched.moved_to_trash = removal == Removal::ToTrash;
            untouched.cancelled = true;
            return untouched;
        }
        return empty_recycle_bin(category, removal, machine.recycle_bin);
    }

    CleanResult result;
    result.category_id = category.id;
    result.moved_to_trash = removal == Removal::ToTrash;
    // Computed once, so that every root is measured against the same cutoff.
    const std::int64_t cutoff = rules::selection_cutoff(category.min_age_hours);
    std::uint64_t selected = 0;
    auto report = [&] {
        if (control.progress)
            control.progress({result.category_id, result.files_removed + result.files_skipped,
                              selected, result.bytes_freed, result.freed_on_disk});
    };
    for (std::size_t i = 0; i < category.folders.size() && !stopped(control); ++i) {
        if (!rules::root_admitted(category, i, machine.folders)) continue;
        const rules::Path& root = category.folders[i];
        std::vector<Candidate> candidates;
        rules::select_files(
            machine.files, root, category.min_age_hours, cutoff, machine.keep,
            [&](const rules::SelectedFile& file) {
                candidates.push_back(selected_candidate(root, file));
            },
            control.cancel, category.files_in(i));
        selected += candidates.size();
        if (removal == Removal::ToTrash) {
            // The Trash cannot go into itself: its files stay where they are.
            result.files_skipped += candidates.size();
            result.skipped.no_trash += candidates.size();
            continue;
        }
        for (std::size_t n = 0; n < candidates.size(); ++n) {
            if (stopped(control)) {
                // Files not reached leave the total: stopped at n = 4 of 10, it drops by 6.
                selected -= candidates.size() - n;
                break;
            }
            count_fate(result, candidates[n], remover.delete_file(candidates[n]));
        }
        report();
        if (stopped(control)) break;
        // Trashed folders are items of files/ themselves: they go once emptied.
        EmptiedFolders folders(root, machine.keep, remover);
        machine.files.walk(root, folders);
        // Runs last, so that items just deleted and folders just removed already count as gone.
        if (root.filename() == "files") remove_orphaned_info(root, machine, remover);
    }
    result.cancelled = stopped(control);
    report();
    return result;
}

}  // namespace klarix::clean
