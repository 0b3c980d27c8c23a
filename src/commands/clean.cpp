#include "commands/clean.hpp"

#include "commands/empty_trash.hpp"

#include <algorithm>
#include <span>

namespace klarix::clean {
namespace {

using platform::Candidate;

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

void recycle(std::span<const Candidate> candidates, platform::Remover& remover,
             CleanResult& result) {
    auto count_removed = [&](const Candidate& file) {
        ++result.files_removed;
        result.bytes_freed += file.size;
    };
    for (std::size_t start = 0; start < candidates.size(); start += recycle_batch_limit) {
        auto batch =
            candidates.subspan(start, std::min(recycle_batch_limit, candidates.size() - start));
        if (remover.trash(batch)) {
            for (const auto& file : batch) count_removed(file);
            continue;
        }
        // A failed batch may have moved part of its files: whatever is gone from its path
        // went with it. Only the rest are tried again, one at a time.
        for (const auto& file : batch) {
            if (!remover.exists(file))
                count_removed(file);
            else if (remover.trash(std::span(&file, 1)))
                count_removed(file);
            else
                ++result.files_skipped;
        }
    }
}

CleanResult clean_category(const rules::Category& category, Removal removal,
                           const rules::Machine& machine, platform::Remover& remover) {
    if (category.kind == rules::CategoryKind::Trash)
        return empty_trash(category, removal, machine, remover);
    CleanResult result{category.id, 0, 0, 0, removal == Removal::ToTrash};
    std::int64_t cutoff = rules::selection_cutoff(category.min_age_hours);

    std::vector<rules::Path> safe_roots;
    // Every root is walked before the first file goes, so removing never disturbs a walk.
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < category.folders.size(); ++i) {
        if (!rules::root_admitted(category, i, machine.folders)) continue;
        const rules::Path& root = category.folders[i];
        rules::select_files(
            machine.files, root, category.min_age_hours, cutoff,
            [&](const rules::SelectedFile& file) {
                candidates.push_back(Candidate::below(root, file.folder, file.entry.name,
                                                      file.size(), file.entry.id));
            },
            category.files_in(i));
        // A root lending only a few files (the home) is never swept for empty folders.
        if (category.files_in(i).empty()) safe_roots.push_back(root);
    }

    if (removal == Removal::ToTrash) {
        recycle(candidates, remover, result);
        return result;
    }
    for (const auto& file : candidates) {
        if (remover.delete_file(file)) {
            ++result.files_removed;
            result.bytes_freed += file.size;
        } else {
            ++result.files_skipped;
        }
    }
    for (const auto& root : safe_roots) {
        EmptyFolders folders(root, remover);
        machine.files.walk(root, folders);
    }
    return result;
}

}  // namespace

void to_json(Json& j, const CleanResult& r) {
    j = Json::object();
    j["category_id"] = r.category_id;
    j["bytes_freed"] = r.bytes_freed;
    j["files_removed"] = r.files_removed;
    j["files_skipped"] = r.files_skipped;
    j["moved_to_trash"] = r.moved_to_trash;
}

std::variant<std::vector<CleanResult>, AppError> run_clean(const std::vector<std::string>& ids,
                                                           Removal removal,
                                                           const rules::Machine& machine,
                                                           const RemoverFactory& make_remover) {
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
        results.push_back(clean_category(category, removal, machine, *remover));
    return results;
}

}  // namespace klarix::clean
