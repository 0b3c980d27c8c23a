#include "commands/category_files.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/parallel.hpp"
#include "platform/files.hpp"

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

// Measures folders on every processor. Each folder is walked depth-first by one worker; a
// worker left without work takes over folders another walk has not entered yet, so one large
// folder is shared out as well as many small ones. What each folder's walk selects is what
// select_files() selects there.
class Measure {
  public:
    Measure(const rules::Category& category, std::int64_t cutoff, const rules::Machine& machine)
        : m_category(category), m_cutoff(cutoff), m_machine(machine) {}

    // A folder to measure, with its entry; `is_root` for a category root, which is followed
    // when it is a link, as the clean's walk of it is.
    // `names` are a root's file patterns: only its matching files directly in it count.
    void add(ListedEntry entry, Path folder, bool is_root, Patterns names = {}) {
        m_units.push_back(std::make_unique<Unit>(std::move(entry)));
        m_queue.push_back({m_units.size() - 1, std::move(folder), is_root, std::move(names)});
    }

    // Measures everything added and hands over each folder in which something is selected.
    void run(const std::function<void(ListedEntry)>& each) {
        m_unfinished = m_queue.size();
        m_queued = m_queue.size();
        const std::size_t workers = logical_processors();
        parallel_for(workers, workers, [this](std::size_t) { work(); });
        if (m_failure) std::rethrow_exception(m_failure);
        for (auto& unit : m_units) {
            if (unit->entry.files == 0) continue;
            unit->entry.modified = unix_ms(unit->newest);
            each(std::move(unit->entry));
        }
    }

  private:
    struct Unit {
        explicit Unit(ListedEntry e) : entry(std::move(e)) {}
        std::mutex lock;
        ListedEntry entry;
        std::int64_t newest = INT64_MIN;
    };
    struct Task {
        std::size_t unit = 0;
        Path folder;
        bool is_root = false;
        Patterns names;
    };

    class Walk final : public platform::WalkVisitor {
      public:
        Walk(Measure& measure, std::size_t unit, const Patterns& names)
            : m_measure(measure), m_unit(unit), m_names(names) {}
        platform::Descend entry(const Path& folder, const platform::Entry& entry) override {
            if (m_measure.m_machine.keep.holds(folder, entry.name)) return platform::Descend::No;
            switch (judge_any(entry, m_measure.m_category.min_age_hours, m_measure.m_cutoff,
                              m_names)) {
                case rules::Verdict::Enter:
                    if (!m_measure.wants_folder()) return platform::Descend::Yes;
                    m_measure.hand_over(m_unit, folder / entry.name);
                    return platform::Descend::No;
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
        Measure& m_measure;
        std::size_t m_unit;
        const Patterns& m_names;
    };

    bool wants_folder() const {
        return m_waiting.load(std::memory_order_relaxed) > m_queued.load(std::memory_order_relaxed);
    }

    void hand_over(std::size_t unit, Path folder) {
        std::lock_guard lock(m_lock);
        ++m_unfinished;
        m_queue.push_back({unit, std::move(folder), false, {}});
        m_queued = m_queue.size();
        m_ready.notify_one();
    }

    void work() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_lock);
                if (m_queue.empty() && m_unfinished > 0 && !m_failure) {
                    ++m_waiting;
                    m_ready.wait(
                        lock, [&] { return !m_queue.empty() || m_unfinished == 0 || m_failure; });
                    --m_waiting;
                }
                if (m_queue.empty() || m_failure) {
                    m_ready.notify_all();
                    return;
                }
                task = std::move(m_queue.front());
                m_queue.pop_front();
                m_queued = m_queue.size();
            }
            try {
                Walk walk(*this, task.unit, task.names);
                if (!task.is_root)
                    m_machine.files.walk_inside(task.folder, walk);
                else if (!m_machine.keep.covers(task.folder))
                    m_machine.files.walk(task.folder, walk);
                Unit& unit = *m_units[task.unit];
                std::lock_guard lock(unit.lock);
                unit.entry.bytes += walk.bytes;
                unit.entry.files += walk.files;
                unit.newest = std::max(unit.newest, walk.newest);
            } catch (...) {
                std::lock_guard lock(m_lock);
                if (!m_failure) m_failure = std::current_exception();
                m_queue.clear();
                m_queued = 0;
                m_ready.notify_all();
                return;
            }
            std::lock_guard lock(m_lock);
            if (--m_unfinished == 0) m_ready.notify_all();
        }
    }

    const rules::Category& m_category;
    std::int64_t m_cutoff;
    const rules::Machine& m_machine;
    std::vector<std::unique_ptr<Unit>> m_units;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Task> m_queue;
    std::size_t m_unfinished = 0;
    // Read by the walks without the lock: a late answer only moves where a walk is split.
    std::atomic<std::size_t> m_waiting{0};
    std::atomic<std::size_t> m_queued{0};
    std::exception_ptr m_failure;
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
