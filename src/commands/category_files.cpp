#include "commands/category_files.hpp"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/files.hpp"
#include "walk/parallel_walk.hpp"

namespace klarix::listing {
namespace {

using rules::Path;

// The file patterns a root folder lends its files under; empty where its whole tree counts.
using Patterns = std::vector<std::string_view>;

// The selection rule for an entry of a root with these patterns: selected when any of them
// selects it.
rules::Verdict judge_any(const platform::Entry& entry, std::uint64_t min_age_hours,
                         std::int64_t cutoff, const Patterns& patterns) {
    if (patterns.empty()) return rules::judge(entry, min_age_hours, cutoff);
    for (std::string_view names : patterns)
        if (rules::judge(entry, min_age_hours, cutoff, names) == rules::Verdict::Select)
            return rules::Verdict::Select;
    return rules::Verdict::PassOver;
}

std::int64_t unix_ms(std::int64_t file_time) {
    return (file_time - rules::unix_epoch_file_time) / 10000;
}

// The best `capacity` entries offered, largest first and then by path; memory stays with the
// page, not with the folder.
class BestEntries {
  public:
    explicit BestEntries(std::uint64_t capacity) : m_capacity(capacity) {}

    void offer(ListedEntry entry) {
        std::lock_guard lock(m_lock);
        ++m_offered;
        m_total_bytes += entry.bytes;
        m_total_files += entry.files;
        if (m_capacity == 0) return;
        if (m_entries.size() >= m_capacity && !Order{}(entry, *std::prev(m_entries.end()))) return;
        m_entries.insert(std::move(entry));
        if (m_entries.size() > m_capacity) m_entries.erase(std::prev(m_entries.end()));
    }

    CategoryFiles page(std::uint64_t offset) && {
        CategoryFiles result;
        result.total_bytes = m_total_bytes;
        result.total_files = m_total_files;
        result.total_entries = m_offered;
        std::uint64_t index = 0;
        while (!m_entries.empty()) {
            auto node = m_entries.extract(m_entries.begin());
            if (index++ >= offset) result.entries.push_back(std::move(node.value()));
        }
        return result;
    }

  private:
    struct Order {
        bool operator()(const ListedEntry& a, const ListedEntry& b) const {
            if (a.bytes != b.bytes) return a.bytes > b.bytes;
            return a.path < b.path;
        }
    };
    std::mutex m_lock;
    std::uint64_t m_capacity;
    std::set<ListedEntry, Order> m_entries;
    std::uint64_t m_offered = 0;
    std::uint64_t m_total_bytes = 0;
    std::uint64_t m_total_files = 0;
};

// Measures folders on every processor, on the shared walk: each folder is one job, and a
// worker left without work takes over folders of a job still being walked, so one large folder
// is shared out as well as many small ones. What each folder's walk selects is what
// select_files() selects there.
class Measure {
  public:
    Measure(const rules::Category& category, std::int64_t cutoff, const rules::Machine& machine)
        : m_category(category), m_cutoff(cutoff), m_machine(machine) {}

    // A folder to measure, with its entry; `is_root` for a category root, which is followed
    // when it is a link, as the clean's walk of it is.
    // `names` are a root's file patterns: only its matching files directly in it count.
    void add(ListedEntry entry, Path folder, bool is_root, Patterns names = {}) {
        if (is_root && m_machine.keep.covers(folder)) return;  // nothing of it is cleaned
        m_jobs.push_back(std::make_unique<FolderJob>(*this, std::move(entry), std::move(folder),
                                                     is_root, std::move(names)));
    }

    // Measures everything added and hands over each folder in which something is selected.
    void run(const std::function<void(ListedEntry)>& each) {
        std::vector<walk::Job*> jobs;
        for (auto& job : m_jobs) jobs.push_back(job.get());
        walk::walk_parallel(m_machine.files, jobs);
        for (auto& job : m_jobs) {
            if (job->entry.files == 0) continue;
            job->entry.modified = unix_ms(job->newest);
            each(std::move(job->entry));
        }
    }

  private:
    // What one part of a folder's walk selects.
    class Part final : public walk::PartVisitor {
      public:
        Part(const Measure& measure, const Patterns& names)
            : m_measure(measure), m_names(names) {}
        platform::Descend entry(const Path& folder, const platform::Entry& entry,
                                const walk::Place&) override {
            if (m_measure.m_machine.keep.holds(folder, entry.name)) return platform::Descend::No;
            switch (judge_any(entry, m_measure.m_category.min_age_hours, m_measure.m_cutoff,
                              m_names)) {
                case rules::Verdict::Enter:
                    return platform::Descend::Yes;
                case rules::Verdict::Select:
                    bytes += entry.size;
                    ++files;
                    newest = std::max(newest, entry.write_time);
                    return platform::Descend::No;
                case rules::Verdict::PassOver:
                    return platform::Descend::No;
            }
            return platform::Descend::No;
        }
        std::uint64_t bytes = 0;
        std::uint64_t files = 0;
        std::int64_t newest = INT64_MIN;

      private:
        const Measure& m_measure;
        const Patterns& m_names;
    };

    class FolderJob final : public walk::Job {
      public:
        FolderJob(const Measure& measure, ListedEntry listed, Path folder, bool is_root,
                  Patterns names)
            : walk::Job({std::move(folder)}, is_root ? Roots::Followed : Roots::MetInside),
              entry(std::move(listed)),
              m_measure(measure),
              m_names(std::move(names)) {}
        std::unique_ptr<walk::PartVisitor> start_part(const walk::WalkPlace&) override {
            return std::make_unique<Part>(m_measure, m_names);
        }
        // The walk ends the parts of one job one at a time.
        void end_part(std::unique_ptr<walk::PartVisitor> part) override {
            auto& measured = static_cast<Part&>(*part);
            entry.bytes += measured.bytes;
            entry.files += measured.files;
            newest = std::max(newest, measured.newest);
        }

        ListedEntry entry;
        std::int64_t newest = INT64_MIN;

      private:
        const Measure& m_measure;
        const Patterns m_names;
    };

    const rules::Category& m_category;
    std::int64_t m_cutoff;
    const rules::Machine& m_machine;
    std::vector<std::unique_ptr<FolderJob>> m_jobs;
};

// The root among `roots` that `folder` lies at or below, compared by whole components as the
// system compares names; with the components below it.
std::optional<std::pair<Path, std::vector<Path>>> root_of(const Path& folder,
                                                          const std::vector<Path>& roots) {
    const auto key = rules::KeepList::key(folder);
    for (const Path& root : roots) {
        const auto root_key = rules::KeepList::key(root);
        if (key.size() < root_key.size() || key.compare(0, root_key.size(), root_key) != 0)
            continue;
        if (key.size() != root_key.size() && root_key.back() != Path::preferred_separator &&
            key[root_key.size()] != Path::preferred_separator)
            continue;
        // The components below the root, as the caller wrote them.
        std::vector<Path> below;
        for (const Path& part : folder.relative_path())
            if (!part.empty() && part != ".") below.push_back(part);
        std::size_t root_parts = 0;
        for (const Path& part : root.relative_path())
            if (!part.empty() && part != ".") ++root_parts;
        below.erase(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(root_parts));
        return std::pair{root, std::move(below)};
    }
    return std::nullopt;
}

}  // namespace

void to_json(Json& j, const ListedEntry& e) {
    j = Json::object();
    j["path"] = e.path;
    j["name"] = e.name;
    j["is_folder"] = e.is_folder;
    j["bytes"] = e.bytes;
    j["files"] = e.files;
    j["modified"] = e.modified;
}

void to_json(Json& j, const CategoryFiles& c) {
    j = Json::object();
    j["total_files"] = c.total_files;
    j["total_bytes"] = c.total_bytes;
    j["entries"] = c.entries;
    j["total_entries"] = c.total_entries;
}

std::variant<CategoryFiles, std::string> list_category_files(const PageRequest& request,
                                                             const rules::Machine& machine) {
    auto categories = rules::build_categories(machine);
    auto found = std::find_if(categories.begin(), categories.end(),
                              [&](const rules::Category& c) { return c.id == request.id; });
    if (found == categories.end()) return "Not found: " + request.id;
    const rules::Category& category = *found;
    const std::int64_t cutoff = rules::selection_cutoff(category.min_age_hours);
    const std::uint64_t limit = std::min(request.limit, max_page);
    // Saturates rather than wraps: an offset past every entry gives an empty page.
    const std::uint64_t capacity =
        request.offset > UINT64_MAX - limit ? UINT64_MAX : request.offset + limit;
    BestEntries best(capacity);

    // Each root folder once, with the file patterns it is listed under (a folder may lend
    // files of two patterns); none where its whole tree counts.
    std::vector<Path> roots;
    std::vector<Patterns> root_names;
    for (std::size_t i = 0; i < category.folders.size(); ++i) {
        if (!rules::root_admitted(category, i, machine.folders)) continue;
        const Path& folder = category.folders[i];
        std::string_view names = category.files_in(i);
        auto same = std::find(roots.begin(), roots.end(), folder);
        if (same == roots.end()) {
            roots.push_back(folder);
            root_names.push_back(names.empty() ? Patterns{} : Patterns{names});
            continue;
        }
        Patterns& known = root_names[static_cast<std::size_t>(same - roots.begin())];
        if (names.empty())
            known.clear();  // the whole tree counts, and with it every pattern's files
        else if (!known.empty())
            known.push_back(names);
    }

    if (request.folder.empty()) {
        Measure measure(category, cutoff, machine);
        for (std::size_t i = 0; i < roots.size(); ++i) {
            const Path& root = roots[i];
            Path name = root.filename().empty() ? root.parent_path().filename() : root.filename();
            measure.add({platform::path_text(root), platform::path_text(name), true, 0, 0, 0}, root,
                        true, root_names[i]);
        }
        measure.run([&](ListedEntry entry) { best.offer(std::move(entry)); });
        return std::move(best).page(request.offset);
    }

    if (request.folder.find('\0') != std::string::npos)
        return std::string("The folder must not contain a NUL character.");
    const Path asked = platform::path_from_utf8(request.folder);
    if (!asked.is_absolute()) return "The folder must be an absolute path: " + request.folder;
    for (const Path& part : asked)
        if (part == "." || part == "..")
            return "The folder must not contain \".\" or \"..\": " + request.folder;
    auto inside = root_of(asked, roots);
    if (!inside)
        return "The folder " + request.folder + " is not inside the folders of " + category.name +
               ".";
    // A root that lends only its matching files is never entered further.
    Patterns names;
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (roots[i] == inside->first) names = root_names[i];
    if (!names.empty() && !inside->second.empty())
        return "The folder " + request.folder + " is not a folder the clean walks into.";
    // Built from the root's own text, so that paths read as the clean's walk writes them; and
    // followed component by component, so that no link below the root leads the listing away.
    Path folder = inside->first;
    for (const Path& part : inside->second) {
        folder /= part;
        auto status = platform::item_status(folder);
        if (!status || status->kind != platform::ItemKind::Folder)
            return "The folder " + request.folder + " is not a folder the clean walks into.";
    }
    if (machine.keep.covers(folder)) return std::move(best).page(request.offset);

    // Files are taken from the listing; folders are measured afterwards, on every processor, so
    // that no listing stays open while a whole subtree is walked.
    Measure measure(category, cutoff, machine);
    bool listed = machine.files.list(folder, [&](const platform::Entry& entry) {
        if (machine.keep.holds(folder, entry.name)) return;
        switch (judge_any(entry, category.min_age_hours, cutoff, names)) {
            case rules::Verdict::Enter: {
                Path name(entry.name);
                measure.add({platform::path_text(folder / name), platform::path_text(name), true,
                             0, 0, 0},
                            folder / name, false);
                return;
            }
            case rules::Verdict::Select: {
                Path name(entry.name);
                best.offer({platform::path_text(folder / name), platform::path_text(name), false,
                            entry.size, 1, unix_ms(entry.write_time)});
                return;
            }
            case rules::Verdict::PassOver:
                return;
        }
    });
    if (!listed) return "The folder " + request.folder + " cannot be listed.";
    measure.run([&](ListedEntry entry) { best.offer(std::move(entry)); });
    return std::move(best).page(request.offset);
}

}  // namespace klarix::listing
