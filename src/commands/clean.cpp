#include "commands/clean.hpp"

#include <algorithm>
#include <span>

namespace klarix::clean {
namespace {

using platform::Candidate;
using platform::Fate;

class EmptyFolders final : public platform::WalkVisitor {
  public:
    EmptyFolders(const rules::Path& root, platform::Remover& remover)
        : m_root(root), m_remover(remover) {}

    platform::Descend entry(const rules::Path&, const platform::Entry& entry) override {
        // Links and reparse folders are neither entered nor removed.
        if (entry.reparse || entry.kind != platform::EntryKind::Folder)
            return platform::Descend::No;
        return platform::Descend::Yes;
    }

    void left(const rules::Path& folder, const platform::Entry& entry) override {
        // Anything still holding something is refused by the removal and stays, silently.
        m_remover.remove_empty_folder(m_root, folder / entry.name);
    }

  private:
    const rules::Path& m_root;
    platform::Remover& m_remover;
};

// Removes the files of one category as its walk selects them, a bounded batch at a time.
class Removing {
  public:
    Removing(Removal removal, platform::Remover& remover, const TrashedSink& trashed,
             CleanResult& result)
        : m_removal(removal), m_remover(remover), m_trashed(trashed), m_result(result) {}

    void add(Candidate file) {
        m_path_bytes += file.path.size() * sizeof(file.path[0]);
        m_batch.push_back(std::move(file));
        if (m_batch.size() >= removal_batch_limit || m_path_bytes >= removal_batch_path_bytes)
            flush();
    }

    void flush() {
        if (m_removal == Removal::ToTrash)
            recycle();
        else
            for (const auto& file : m_batch) count(file, m_remover.delete_file(file));
        m_batch.clear();
        m_path_bytes = 0;
    }

  private:
    void count(const Candidate& file, Fate fate) {
        switch (fate) {
            case Fate::Removed:
                ++m_result.files_removed;
                m_result.bytes_freed += file.size;
                return;
            case Fate::InUse:
                ++m_result.skipped.in_use;
                break;
            case Fate::NoTrash:
                ++m_result.skipped.no_trash;
                break;
            case Fate::Changed:
                ++m_result.skipped.changed;
                break;
            case Fate::Denied:
            case Fate::Unsettled:
                ++m_result.skipped.denied;
                break;
        }
        ++m_result.files_skipped;
    }

    void moved(const Candidate& file, const platform::TrashOutcome& outcome) {
        if (outcome.fate == Fate::Removed && m_trashed && !outcome.place.name.empty())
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
                count(file, Fate::Removed);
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
    CleanResult& m_result;
    std::vector<Candidate> m_batch;
    std::vector<platform::TrashOutcome> m_outcomes;
    std::size_t m_path_bytes = 0;
};

CleanResult clean_category(const rules::Category& category, Removal removal,
                           const rules::Machine& machine, platform::Remover& remover,
                           const TrashedSink& trashed) {
    CleanResult result;
    result.category_id = category.id;
    result.moved_to_trash = removal == Removal::ToTrash;
    std::int64_t cutoff = rules::selection_cutoff(category.min_age_hours);

    std::vector<rules::Path> safe_roots;
    for (const auto& root : category.folders)
        if (rules::is_safe_root(root, machine.folders)) safe_roots.push_back(root);

    // Files go while the walk goes on: a folder's entries are removed only after the walk has
    // listed them, and every removal checks its file again, so what is removed is exactly
    // what a walk of the whole tree first and a removal after would remove.
    Removing removing(removal, remover, trashed, result);
    for (const auto& root : safe_roots) {
        rules::select_files(machine.files, root, category.min_age_hours, cutoff,
                            [&](const rules::SelectedFile& file) {
                                removing.add(Candidate::below(root, file.folder, file.entry.name,
                                                              file.size(), file.entry.id));
                            });
    }
    removing.flush();

    if (removal == Removal::Delete) {
        for (const auto& root : safe_roots) {
            EmptyFolders folders(root, remover);
            machine.files.walk(root, folders);
        }
    }
    return result;
}

}  // namespace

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
}

std::variant<std::vector<CleanResult>, AppError> run_clean(const std::vector<std::string>& ids,
                                                           Removal removal,
                                                           const rules::Machine& machine,
                                                           const RemoverFactory& make_remover,
                                                           const TrashedSink& trashed) {
    std::vector<rules::Category> resolved;
    for (const auto& id : ids) {
        auto categories = rules::build_categories(machine);
        auto found = std::find_if(categories.begin(), categories.end(),
                                  [&](const rules::Category& c) { return c.id == id; });
        if (found == categories.end()) return AppError::not_found(id);
        resolved.push_back(std::move(*found));
    }

    std::vector<CleanResult> results;
    if (resolved.empty()) return results;
    // One remover for the whole clean: on Linux it reads which files processes hold open once,
    // not once per category or per file.
    auto remover = make_remover();
    for (const auto& category : resolved)
        results.push_back(clean_category(category, removal, machine, *remover, trashed));
    return results;
}

}  // namespace klarix::clean
