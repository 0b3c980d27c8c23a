#include "commands/clean.hpp"

#include "commands/empty_trash.hpp"

#include <algorithm>
#include <chrono>
#include <span>

namespace klarix::clean {
namespace {

using platform::Candidate;
using platform::Fate;

class EmptyFolders final : public platform::WalkVisitor {
  public:
    EmptyFolders(const rules::Path& root, const rules::KeepList& keep, platform::Remover& remover)
        : m_root(root), m_keep(keep), m_remover(remover) {}

    platform::Descend entry(const rules::Path& folder, const platform::Entry& entry) override {
        // Links and reparse folders are neither entered nor removed, and neither are kept ones,
        // even when they are empty.
        if (entry.reparse || entry.kind != platform::EntryKind::Folder ||
            m_keep.holds(folder, entry.name))
            return platform::Descend::No;
        return platform::Descend::Yes;
    }

    void left(const rules::Path& folder, const platform::Entry& entry) override {
        // Anything still holding something is refused by the removal and stays, silently.
        m_remover.remove_empty_folder(m_root, folder / entry.name);
    }

  private:
    const rules::Path& m_root;
    const rules::KeepList& m_keep;
    platform::Remover& m_remover;
};

// Removes the files of one category as its walk selects them, a bounded batch at a time.
class Removing {
  public:
    Removing(Removal removal, platform::Remover& remover, const TrashedSink& trashed,
             const CleanControl& control, CleanResult& result)
        : m_removal(removal),
          m_remover(remover),
          m_trashed(trashed),
          m_control(control),
          m_result(result) {}

    bool stopped() const {
        return m_control.cancel != nullptr && m_control.cancel->load(std::memory_order_relaxed);
    }

    // Reports where the category stands; unless `last`, at most every 100 ms.
    void report(bool last) {
        if (!m_control.progress) return;
        auto now = std::chrono::steady_clock::now();
        if (!last && now - m_reported < std::chrono::milliseconds(100)) return;
        m_reported = now;
        m_control.progress({m_result.category_id, m_result.files_removed + m_result.files_skipped,
                            m_selected, m_result.bytes_freed, m_result.freed_on_disk});
    }

    void add(Candidate file) {
        if (stopped()) return;
        ++m_selected;
        m_path_bytes += file.path.size() * sizeof(file.path[0]);
        m_batch.push_back(std::move(file));
        if (m_batch.size() >= removal_batch_limit || m_path_bytes >= removal_batch_path_bytes)
            flush();
    }

    void flush() {
        if (stopped()) {
            // Selected but never touched: counted nowhere, like the files of later categories.
            m_selected -= m_batch.size();
        } else if (m_removal == Removal::ToTrash) {
            recycle();
        } else {
            for (std::size_t i = 0; i < m_batch.size(); ++i) {
                if (stopped()) {
                    m_selected -= m_batch.size() - i;
                    break;
                }
                count(m_batch[i], m_remover.delete_file(m_batch[i]));
                report(false);
            }
        }
        m_batch.clear();
        m_path_bytes = 0;
        report(false);
    }

  private:
    void count(const Candidate& file, Fate fate) { count_fate(m_result, file, fate); }

    void moved(const Candidate& file, const platform::TrashOutcome& outcome) {
        if (outcome.fate == Fate::Removed && m_trashed && outcome.place.known())
            m_trashed(file, outcome.place);
        count(file, outcome.fate);
    }

    void recycle() {
        std::span<const Candidate> batch(m_batch);
        m_outcomes.assign(batch.size(), {});
        m_remover.trash(batch, m_outcomes);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Candidate& file = batch[i];
            if (m_outcomes[i].fate != Fate::Unsettled) {
                moved(file, m_outcomes[i]);
                continue;
            }
            // A failed batch may have moved part of its files: whatever is gone from its path
            // went with it. Only the rest are tried again, one at a time.
            if (!m_remover.exists(file)) {
                moved(file, {Fate::Removed, m_outcomes[i].place});
                continue;
            }
            platform::TrashOutcome alone;
            m_remover.trash(std::span(&file, 1), std::span(&alone, 1));
            moved(file, alone);
        }
    }

    Removal m_removal;
    platform::Remover& m_remover;
    const TrashedSink& m_trashed;
    const CleanControl& m_control;
    CleanResult& m_result;
    std::uint64_t m_selected = 0;
    std::chrono::steady_clock::time_point m_reported{};
    std::vector<Candidate> m_batch;
    std::vector<platform::TrashOutcome> m_outcomes;
    std::size_t m_path_bytes = 0;
};

CleanResult clean_category(const rules::Category& category, Removal removal,
                           const rules::Machine& machine, platform::Remover& remover,
                           const TrashedSink& trashed, const CleanControl& control) {
    if (category.kind == rules::CategoryKind::Trash)
        return empty_trash(category, removal, machine, remover, control);
    CleanResult result;
    result.category_id = category.id;
    result.moved_to_trash = removal == Removal::ToTrash;
    std::int64_t cutoff = rules::selection_cutoff(category.min_age_hours);

    // Files go while the walk goes on: a folder's entries are removed only after the walk has
    // listed them, and every removal checks its file again, so what is removed is exactly
    // what a walk of the whole tree first and a removal after would remove.
    std::vector<rules::Path> safe_roots;
    Removing removing(removal, remover, trashed, control, result);
    for (std::size_t i = 0; i < category.folders.size(); ++i) {
        if (removing.stopped()) break;
        if (!rules::root_admitted(category, i, machine.folders)) continue;
        const rules::Path& root = category.folders[i];
        rules::select_files(
            machine.files, root, category.min_age_hours, cutoff, machine.keep,
            [&](const rules::SelectedFile& file) {
                removing.add(selected_candidate(root, file));
            },
            control.cancel, category.files_in(i), &result.walk_errors);
        // A root lending only a few files (the home) is never swept for empty folders.
        if (category.files_in(i).empty()) safe_roots.push_back(root);
    }
    removing.flush();
    result.cancelled = removing.stopped();
    removing.report(true);

    if (removal == Removal::Delete && !result.cancelled) {
        for (const auto& root : safe_roots) {
            if (machine.keep.covers(root)) continue;
            EmptyFolders folders(root, machine.keep, remover);
            machine.files.walk(root, folders);
        }
    }
    return result;
}

}  // namespace

platform::Candidate selected_candidate(const rules::Path& root, const rules::SelectedFile& file) {
    Candidate candidate =
        Candidate::below(root, file.folder, file.entry.name, file.size(), file.entry.id);
    candidate.allocated = file.entry.allocated;
    candidate.links = file.entry.links;
    return candidate;
}

void count_fate(CleanResult& result, const platform::Candidate& file, platform::Fate fate) {
    using platform::Fate;
    switch (fate) {
        case Fate::Removed:
            ++result.files_removed;
            result.bytes_freed += file.size;
            result.freed_on_disk += file.freed_on_disk();
            return;
        case Fate::InUse:
            ++result.skipped.in_use;
            break;
        case Fate::NoTrash:
            ++result.skipped.no_trash;
            break;
        case Fate::Changed:
            ++result.skipped.changed;
            break;
        case Fate::Denied:
        case Fate::Unsettled:
            ++result.skipped.denied;
            break;
    }
    ++result.files_skipped;
}

void to_json(Json& j, const SkipReasons& s) {
    j = Json::object();
    j["in_use"] = s.in_use;
    j["no_trash"] = s.no_trash;
    j["denied"] = s.denied;
    j["changed"] = s.changed;
}

void to_json(Json& j, const CleanResult& r) {
    j = Json::object();
    j["category_id"] = r.category_id;
    j["bytes_freed"] = r.bytes_freed;
    j["files_removed"] = r.files_removed;
    j["files_skipped"] = r.files_skipped;
    j["skipped"] = r.skipped;
    j["moved_to_trash"] = r.moved_to_trash;
    j["cancelled"] = r.cancelled;
    j["walk_errors"] = r.walk_errors;
    j["freed_on_disk"] = r.freed_on_disk;
}

void to_json(Json& j, const CleanProgress& p) {
    j = Json::object();
    j["category_id"] = p.category_id;
    j["files_done"] = p.files_done;
    j["files_total"] = p.files_total;
    j["bytes_done"] = p.bytes_done;
    j["freed_on_disk"] = p.freed_on_disk;
}

std::variant<std::vector<CleanResult>, AppError> run_clean(const std::vector<std::string>& ids,
                                                           Removal removal,
                                                           const rules::Machine& machine,
                                                           const RemoverFactory& make_remover,
                                                           const TrashedSink& trashed,
                                                           const CleanControl& control) {
    std::vector<rules::Category> resolved;
    const auto categories = rules::build_categories(machine);
    for (const auto& id : ids) {
        auto found = std::find_if(categories.begin(), categories.end(),
                                  [&](const rules::Category& c) { return c.id == id; });
        if (found == categories.end()) return AppError::not_found(id);
        resolved.push_back(*found);
    }

    std::vector<CleanResult> results;
    if (resolved.empty()) return results;
    // One remover for the whole clean: on Linux it reads which files processes hold open once,
    // not once per category or per file.
    auto remover = make_remover();
    for (const auto& category : resolved) {
        if (control.cancel != nullptr && control.cancel->load()) {
            // Not begun: listed as stopped, with nothing touched.
            CleanResult untouched;
            untouched.category_id = category.id;
            untouched.moved_to_trash = removal == Removal::ToTrash;
            untouched.cancelled = true;
            results.push_back(std::move(untouched));
            continue;
        }
        results.push_back(clean_category(category, removal, machine, *remover, trashed, control));
    }
    return results;
}

}  // namespace klarix::clean
