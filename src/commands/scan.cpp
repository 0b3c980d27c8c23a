#include "commands/scan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace klarix::scan {

void TopFiles::offer(const rules::SelectedFile& file) {
    // Most files are too small to matter once the tracker is full: decide before building
    // their path.
    if (m_entries.size() >= top_file_limit && file.size() <= m_entries.begin()->first) return;
    offer(file.size(), file.path());
}

void TopFiles::offer(std::uint64_t size, const Path& path) {
    if (m_entries.size() < top_file_limit) {
        m_entries.emplace(size, path);
        return;
    }
    if (size <= m_entries.begin()->first) return;
    m_entries.erase(m_entries.begin());
    m_entries.emplace(size, path);
}

std::vector<std::pair<std::uint64_t, Path>> TopFiles::largest_first() const {
    return {m_entries.rbegin(), m_entries.rend()};
}

bool TopCandidates::wanted(std::uint64_t size) const {
    return m_sizes.size() < top_file_limit || size >= *m_sizes.begin();
}

void TopCandidates::offer(File file) {
    if (m_sizes.size() < top_file_limit) {
        m_sizes.insert(file.size);
    } else if (file.size > *m_sizes.begin()) {
        m_sizes.erase(m_sizes.begin());
        m_sizes.insert(file.size);
    }
    if (m_sizes.size() < top_file_limit) {
        m_kept.insert(std::move(file));
        return;
    }
    const std::uint64_t least = *m_sizes.begin();
    if (file.size < least) return;
    m_kept.insert(std::move(file));
    // Smaller files can no longer stay; of the least size, only the first ones in walk order.
    while (!m_kept.empty() && std::prev(m_kept.end())->size < least)
        m_kept.erase(std::prev(m_kept.end()));
    std::size_t of_least = 0;
    for (auto it = m_kept.rbegin(); it != m_kept.rend() && it->size == least; ++it) ++of_least;
    while (of_least-- > top_file_limit) m_kept.erase(std::prev(m_kept.end()));
}

void TopCandidates::merge(const TopCandidates& other) {
    for (const File& file : other.m_kept)
        if (wanted(file.size)) offer(file);
}

TopFiles TopCandidates::replay() const {
    std::vector<const File*> in_walk_order;
    for (const File& file : m_kept) in_walk_order.push_back(&file);
    std::sort(in_walk_order.begin(), in_walk_order.end(),
              [](const File* a, const File* b) { return a->place < b->place; });
    TopFiles top;
    for (const File* file : in_walk_order) top.offer(file->size, file->path);
    return top;
}

void to_json(Json& j, const TopFile& f) {
    j = Json::object();
    j["path"] = f.path;
    j["size"] = f.size;
}

void to_json(Json& j, const CategoryScan& c) {
    j = Json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["description"] = c.description;
    j["group"] = c.group;
    j["bytes"] = c.bytes;
    j["files"] = c.files;
    j["roots"] = c.roots;
    j["top_files"] = c.top_files;
    j["selected_by_default"] = c.selected_by_default;
    j["kind"] = c.kind;
}

void to_json(Json& j, const ScanSummary& s) {
    j = Json::object();
    j["categories"] = s.categories;
    j["total_bytes"] = s.total_bytes;
    j["total_files"] = s.total_files;
    j["duration_ms"] = s.duration_ms;
}

void to_json(Json& j, const ScanProgress& p) {
    j = Json::object();
    j["done"] = p.done;
    j["total"] = p.total;
    j["category_id"] = p.category_id;
    j["category_name"] = p.category_name;
    j["bytes_so_far"] = p.bytes_so_far;
}

namespace {

// A category's record from what its walk found.
CategoryScan category_record(const rules::Category& category, std::uint64_t bytes,
                             std::uint64_t files, const TopFiles& top) {
    CategoryScan result{category.id,
                        category.name,
                        category.description,
                        std::string(rules::group_text(category.group)),
                        bytes,
                        files,
                        {},
                        {},
                        category.selected_by_default,
                        std::string(rules::kind_text(category.kind))};
    for (std::size_t i = 0; i < category.folders.size(); ++i)
        result.roots.push_back(rules::root_text(category, i));
    for (auto& [size, path] : top.largest_first())
        result.top_files.push_back({platform::path_text(path), size});
    return result;
}

// A Trash without folders to walk is the Recycle Bin, which only the shell can measure.
void add_recycle_bin(CategoryScan& result, const rules::Category& category,
                     const rules::Machine& machine) {
    if (category.kind != rules::CategoryKind::Trash || !category.folders.empty() ||
        machine.recycle_bin == nullptr)
        return;
    if (auto bin = machine.recycle_bin->contents()) {
        result.bytes += bin->bytes;
        result.files += bin->items;
    }
}

}  // namespace

CategoryScan measure(const rules::Category& category, const rules::Machine& machine) {
    std::uint64_t bytes = 0, files = 0;
    std::int64_t cutoff = rules::selection_cutoff(category.min_age_hours);
    TopFiles top;
    for (std::size_t i = 0; i < category.folders.size(); ++i) {
        if (!rules::root_admitted(category, i, machine.folders)) continue;
        rules::select_files(
            machine.files, category.folders[i], category.min_age_hours, cutoff,
            [&](const rules::SelectedFile& file) {
                bytes += file.size();
                ++files;
                top.offer(file);
            },
            category.files_in(i));
    }
    CategoryScan result = category_record(category, bytes, files, top);
    add_recycle_bin(result, category, machine);
    return result;
}

namespace {

// One category while the pool measures it, in one or more parts.
struct CategoryWork {
    const rules::Category* category = nullptr;
    std::int64_t cutoff = 0;
    std::mutex lock;  // guards the rest
    std::size_t parts_left = 1;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    TopCandidates top;
};

// A part of a category's walk: all its roots in order, or one folder handed over from a walk.
struct Part {
    CategoryWork* work = nullptr;
    std::optional<Path> folder;  // none: the category's roots
    WalkPlace place;             // the folder's place; empty for the roots
};

class Pool;

// Walks one part, noting each entry's place, and hands folders over to idle workers.
class PartWalk final : public platform::WalkVisitor {
  public:
    PartWalk(Pool& pool, CategoryWork& work, WalkPlace base, const Path& start,
             std::string_view names = {})
        : m_pool(pool), m_work(work), m_base(std::move(base)), m_names(names) {
        m_frames.push_back({start.native().size(), 0, 0});
    }

    platform::Descend entry(const Path& folder, const platform::Entry& entry) override;

    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    TopCandidates top;

  private:
    struct Frame {
        std::size_t length;  // of the folder's path text
        std::uint32_t next;  // index of the folder's next entry
        std::uint32_t in_parent;
    };

    // The folders on the way down form a chain, each path longer than its parent's, and entries
    // come only from the folder at its end: the length alone tells which folder an entry is in.
    void follow(const Path& folder) {
        const std::size_t length = folder.native().size();
        while (m_frames.size() > 1 && m_frames.back().length > length) m_frames.pop_back();
        if (m_frames.back().length < length)
            m_frames.push_back({length, 0, m_frames.back().next - 1});
    }

    WalkPlace place_of(std::uint32_t index) const {
        WalkPlace place = m_base;
        for (std::size_t i = 1; i < m_frames.size(); ++i) place.push_back(m_frames[i].in_parent);
        place.push_back(index);
        return place;
    }

    Pool& m_pool;
    CategoryWork& m_work;
    WalkPlace m_base;
    std::string_view m_names;  // the root's file pattern, if it has one
    std::vector<Frame> m_frames;
};

// The scan's workers, one per logical processor, over one queue of parts. The categories are
// queued first, in catalogue order; a worker that finds the queue empty while others still
// walk asks for folders, and the walks hand over the next folders they meet instead of
// entering them.
class Pool {
  public:
    Pool(const rules::Machine& machine, const ScanOptions& options,
         std::function<void(CategoryWork&)> finished)
        : m_machine(machine), m_options(options), m_finished(std::move(finished)) {}

    void run(std::vector<CategoryWork>& works) {
        for (auto& work : works) m_queue.push_back(Part{&work, std::nullopt, {}});
        m_unfinished = m_queue.size();
        m_queued = m_queue.size();
        const std::size_t workers =
            std::max<std::size_t>(1, std::min(m_options.workers, works.size()));
        parallel_for(workers, workers, [this](std::size_t) { work(); });
        if (m_failure) std::rethrow_exception(m_failure);
    }

    // Whether a walk should hand this folder over rather than enter it.
    bool wants_folder() const {
        return m_options.split_every_folder ||
               m_waiting.load(std::memory_order_relaxed) > m_queued.load(std::memory_order_relaxed);
    }

    void hand_over(CategoryWork& work, Path folder, WalkPlace place) {
        {
            std::lock_guard lock(work.lock);
            ++work.parts_left;
        }
        std::lock_guard lock(m_lock);
        ++m_unfinished;
        m_queue.push_back(Part{&work, std::move(folder), std::move(place)});
        m_queued = m_queue.size();
        m_ready.notify_one();
    }

  private:
    void work() {
        for (;;) {
            Part part;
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
                part = std::move(m_queue.front());
                m_queue.pop_front();
                m_queued = m_queue.size();
            }
            try {
                walk(part);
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

    void walk(const Part& part) {
        CategoryWork& work = *part.work;
        std::vector<std::unique_ptr<PartWalk>> walks;
        if (part.folder) {
            walks.push_back(std::make_unique<PartWalk>(*this, work, part.place, *part.folder));
            m_machine.files.walk_inside(*part.folder, *walks.back());
        } else {
            const auto& roots = work.category->folders;
            for (std::size_t i = 0; i < roots.size(); ++i) {
                if (!rules::root_admitted(*work.category, i, m_machine.folders)) continue;
                walks.push_back(std::make_unique<PartWalk>(
                    *this, work, WalkPlace{static_cast<std::uint32_t>(i)}, roots[i],
                    work.category->files_in(i)));
                m_machine.files.walk(roots[i], *walks.back());
            }
        }
        bool last = false;
        {
            std::lock_guard lock(work.lock);
            for (const auto& walk : walks) {
                work.bytes += walk->bytes;
                work.files += walk->files;
                work.top.merge(walk->top);
            }
            last = --work.parts_left == 0;
        }
        if (last) m_finished(work);
    }

    const rules::Machine& m_machine;
    const ScanOptions& m_options;
    std::function<void(CategoryWork&)> m_finished;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Part> m_queue;
    std::size_t m_unfinished = 0;  // parts queued or being walked
    // Read by the walks without the lock: a late answer only moves where a walk is split.
    std::atomic<std::size_t> m_waiting{0};
    std::atomic<std::size_t> m_queued{0};
    std::exception_ptr m_failure;
};

platform::Descend PartWalk::entry(const Path& folder, const platform::Entry& entry) {
    follow(folder);
    const std::uint32_t index = m_frames.back().next++;
    switch (rules::judge(entry, m_work.category->min_age_hours, m_work.cutoff, m_names)) {
        case rules::Verdict::Enter:
            if (!m_pool.wants_folder()) return platform::Descend::Yes;
            m_pool.hand_over(m_work, folder / entry.name, place_of(index));
            return platform::Descend::No;
        case rules::Verdict::Select:
            bytes += entry.size;
            ++files;
            if (top.wanted(entry.size))
                top.offer({entry.size, place_of(index), folder / entry.name});
            return platform::Descend::No;
        case rules::Verdict::PassOver:
            return platform::Descend::No;
    }
    return platform::Descend::No;
}

}  // namespace

ScanSummary run_scan(const rules::Machine& machine, Emitter& emitter, const ScanOptions& options) {
    std::vector<rules::Category> categories = rules::build_categories(machine);
    auto started = std::chrono::steady_clock::now();

    std::vector<CategoryWork> works(categories.size());
    for (std::size_t i = 0; i < categories.size(); ++i) {
        works[i].category = &categories[i];
        works[i].cutoff = rules::selection_cutoff(categories[i].min_age_hours);
    }
    std::vector<CategoryScan> results(categories.size());

    // The only state the categories share.
    std::atomic<std::uint64_t> bytes_so_far{0};
    std::atomic<std::uint64_t> done{0};
    const std::uint64_t total = categories.size();

    // Runs on the worker that walked a category's last part.
    auto finished = [&](CategoryWork& work) {
        const rules::Category& category = *work.category;
        CategoryScan& result = results[static_cast<std::size_t>(&work - works.data())];
        result = category_record(category, work.bytes, work.files, work.top.replay());
        add_recycle_bin(result, category, machine);
        std::uint64_t bytes = bytes_so_far.fetch_add(result.bytes) + result.bytes;
        std::uint64_t finished_count = done.fetch_add(1) + 1;
        try {
            emitter.emit(progress_event, Json(ScanProgress{finished_count, total, category.id,
                                                           category.name, bytes}));
        } catch (...) {
            // A listener that cannot be told must not end the scan.
        }
    };
    Pool(machine, options, finished).run(works);

    ScanSummary summary;
    summary.categories = std::move(results);
    std::stable_sort(
        summary.categories.begin(), summary.categories.end(),
        [](const CategoryScan& a, const CategoryScan& b) { return a.bytes > b.bytes; });
    for (const auto& category : summary.categories) {
        summary.total_bytes += category.bytes;
        summary.total_files += category.files;
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    summary.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return summary;
}

}  // namespace klarix::scan
