#include "commands/scan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/removal.hpp"

namespace klarix::scan {

void TopFiles::offer(const rules::SelectedFile& file) {
    // Most files are too small to matter once the tracker is full: decide before building
    // their path.
    if (m_entries.size() >= top_file_limit && file.size() <= m_entries.begin()->first) return;
    offer(file.size(), file.path());
}

// The set is ordered by size and then path, so begin() is the entry to displace. With 50 entries
// and a least size of 10, an offer of 10 is ignored and one of 11 takes the place of the size-10
// entry whose path sorts first.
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

// Unlike in TopFiles, a size equal to the least is still wanted: parts end in no fixed order, so
// this file may come earlier in the walk than one already kept.
bool TopCandidates::wanted(std::uint64_t size) const {
    return m_sizes.size() < top_file_limit || size >= *m_sizes.begin();
}

void TopCandidates::offer(File file) {
    // m_sizes settles the threshold first and counts equal sizes separately; m_kept is then
    // trimmed to it. A file equal to the least leaves m_sizes as it is but may still enter m_kept.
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
    // Up to 50 files of the least size stay even where larger ones fill part of the 50 places,
    // because TopFiles displaces equals by path, not by walk order, and replay() needs them to
    // repeat that. Given 50 files of size 10 and one of 20, the least is still 10 and all 51 stay;
    // another 10 makes 51 of that size, and the last in walk order goes.
    std::size_t of_least = 0;
    for (auto it = m_kept.rbegin(); it != m_kept.rend() && it->size == least; ++it) ++of_least;
    while (of_least-- > top_file_limit) m_kept.erase(std::prev(m_kept.end()));
}

void TopCandidates::merge(const TopCandidates& other) {
    // Offering the kept files is enough: a file the other part dropped has at least 50 ahead of it
    // there, by size or by walk order. wanted() spares copying files that offer() would refuse.
    for (const File& file : other.m_kept)
        if (wanted(file.size)) offer(file);
}

TopFiles TopCandidates::replay() const {
    // The set runs by size, so the walk order has to be restored before offering: which of equal
    // sizes TopFiles admits depends on it.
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
    j["trash_supported"] = c.trash_supported;
    j["selected_by_default"] = c.selected_by_default;
    j["kind"] = c.kind;
    j["walk_errors"] = c.walk_errors;
    j["allocated"] = c.allocated;
}

void to_json(Json& j, const ScanSummary& s) {
    j = Json::object();
    j["categories"] = s.categories;
    j["total_bytes"] = s.total_bytes;
    j["total_files"] = s.total_files;
    j["duration_ms"] = s.duration_ms;
    j["cancelled"] = s.cancelled;
}

void to_json(Json& j, const ScanProgress& p) {
    j = Json::object();
    j["done"] = p.done;
    j["total"] = p.total;
    j["category_id"] = p.category_id;
    j["category_name"] = p.category_name;
    j["bytes_so_far"] = p.bytes_so_far;
    j["files_so_far"] = p.files_so_far;
    j["walking_id"] = p.walking_id;
    j["walking_name"] = p.walking_name;
}

namespace {

// A category's record from what its walk found.
CategoryScan category_record(const rules::Category& category, const rules::Machine& machine,
                             std::uint64_t bytes, std::uint64_t files, const TopFiles& top) {
    // Filled by position, so the values must follow the order of CategoryScan's fields. Roots and
    // top files start empty and are added below; trash_supported starts true and can only turn
    // false.
    CategoryScan result{category.id,
                        category.name,
                        category.description,
                        std::string(rules::group_text(category.group)),
                        bytes,
                        files,
                        {},
                        {},
                        true,
                        category.selected_by_default,
                        std::string(rules::kind_text(category.kind)),
                        {}};
    for (std::size_t i = 0; i < category.folders.size(); ++i) {
        result.roots.push_back(rules::root_text(category, i));
        // Refused roots are never cleaned, so their drive does not matter.
        if (result.trash_supported && rules::root_admitted(category, i, machine.folders) &&
            !platform::trash_available(category.folders[i]))
            result.trash_supported = false;
    }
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
        result.allocated += bin->bytes;
        result.files += bin->items;
    }
}

}  // namespace

CategoryScan measure(const rules::Category& category, const rules::Machine& machine) {
    std::uint64_t bytes = 0, files = 0, allocated = 0;
    std::int64_t cutoff = rules::selection_cutoff(category.min_age_hours);
    TopFiles top;
    rules::WalkErrors walk_errors;
    for (std::size_t i = 0; i < category.folders.size(); ++i) {
        if (!rules::root_admitted(category, i, machine.folders)) continue;
        rules::select_files(
            machine.files, category.folders[i], category.min_age_hours, cutoff, machine.keep,
            [&](const rules::SelectedFile& file) {
                bytes += file.size();
                allocated += file.entry.allocated;
                ++files;
                top.offer(file);
            },
            nullptr, category.files_in(i), &walk_errors);
    }
    CategoryScan result = category_record(category, machine, bytes, files, top);
    result.walk_errors = std::move(walk_errors);
    result.allocated = allocated;
    add_recycle_bin(result, category, machine);
    return result;
}

namespace {

// One category while the workers measure it, in one or more parts.
class CategoryJob final : public walk::Job {
  public:
    // `roots` and `names` run in step: names[i] is the pattern for roots[i]. The category, the
    // keep list and the cancel flag are held by reference or pointer, so they must outlive the
    // walk.
    CategoryJob(const rules::Category& category, std::vector<Path> roots,
                std::vector<std::string_view> names, const rules::KeepList& keep,
                const std::atomic<bool>* cancel, std::function<void(CategoryJob&)> finished)
        : walk::Job(std::move(roots)),
          category(category),
          names(std::move(names)),
          cutoff(rules::selection_cutoff(category.min_age_hours)),
          keep(keep),
          cancel(cancel),
          m_finished(std::move(finished)) {}

    std::unique_ptr<walk::PartVisitor> start_part(const walk::WalkPlace&) override {
        return std::make_unique<Part>(*this);
    }
    void end_part(std::unique_ptr<walk::PartVisitor> part) override {
        auto& measured = static_cast<Part&>(*part);
        bytes += measured.bytes;
        allocated += measured.allocated;
        files += measured.files;
        top.merge(measured.top);
        walk_errors.merge(measured.walk_errors);
    }
    void finished() override { m_finished(*this); }

    // The file pattern that applies to an entry of `folder`: its root's, where that root has
    // one. Such a root is never entered further, so only entries directly in it can need one;
    // a root may be listed twice with two patterns, so the entry's place tells which it is in.
    std::string_view names_at(const Path& folder, const walk::Place& place) const {
        // Folders are compared first, and the place is built only on a match. If one folder is
        // listed as roots 0 and 1 with patterns P and Q, the loop stops at root 0, but an entry
        // whose place starts with 1 gets Q.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].empty() || roots()[i].native() != folder.native()) continue;
            const walk::WalkPlace at = place.build();
            return at.empty() || at.front() >= names.size() ? std::string_view()
                                                            : names[at.front()];
        }
        return {};
    }

    const rules::Category& category;
    // Per root of the job: the pattern of the only files that count directly in it, or empty.
    const std::vector<std::string_view> names;
    const std::int64_t cutoff;
    const rules::KeepList& keep;
    const std::atomic<bool>* cancel;  // once raised, nothing more is entered or counted
    // Written only by end_part(), which the walk calls for one part at a time.
    std::uint64_t bytes = 0;
    std::uint64_t allocated = 0;
    std::uint64_t files = 0;
    TopCandidates top;
    rules::WalkErrors walk_errors;

  private:
    // What one part of the walk found.
    class Part final : public walk::PartVisitor {
      public:
        explicit Part(const CategoryJob& job) : m_job(job) {}

        platform::Descend entry(const Path& folder, const platform::Entry& entry,
                                const walk::Place& place) override {
            if (m_job.cancel != nullptr && m_job.cancel->load(std::memory_order_relaxed))
                return platform::Descend::No;
            if (m_job.keep.holds(folder, entry.name)) return platform::Descend::No;
            switch (rules::judge(entry, m_job.category.min_age_hours, m_job.cutoff,
                                 m_job.names_at(folder, place))) {
                case rules::Verdict::Enter:
                    return platform::Descend::Yes;
                case rules::Verdict::Select:
                    bytes += entry.size;
                    allocated += entry.allocated;
                    ++files;
                    if (top.wanted(entry.size))
                        top.offer({entry.size, place.build(), folder / entry.name});
                    return platform::Descend::No;
                case rules::Verdict::PassOver:
                    return platform::Descend::No;
            }
            return platform::Descend::No;
        }

        void failed(const Path&, const platform::Entry& entry) override {
            walk_errors.count(entry.error);
        }

        std::uint64_t bytes = 0;
        std::uint64_t allocated = 0;
        std::uint64_t files = 0;
        TopCandidates top;
        rules::WalkErrors walk_errors;

      private:
        const CategoryJob& m_job;
    };

    std::function<void(CategoryJob&)> m_finished;
};

}  // namespace

ScanSummary run_scan(const rules::Machine& machine, Emitter& emitter, const ScanOptions& options) {
    std::vector<rules::Category> categories = rules::build_categories(machine);
    if (!options.only.empty())
        std::erase_if(categories, [&](const rules::Category& c) {
            return std::find(options.only.begin(), options.only.end(), c.id) == options.only.end();
        });
    auto started = std::chrono::steady_clock::now();

    std::vector<CategoryScan> results(categories.size());

    // The only state the categories share, guarded by the lock: the figures so far, and which
    // categories have ended, to name one still being walked.
    std::mutex finished_lock;
    std::uint64_t bytes_so_far = 0;
    std::uint64_t files_so_far = 0;
    std::uint64_t done = 0;
    const std::uint64_t total = categories.size();
    std::vector<bool> ended(categories.size(), false);

    // Runs on the worker that walked a category's last part.
    std::vector<std::unique_ptr<CategoryJob>> jobs;
    auto finished = [&](CategoryJob& job) {
        const rules::Category& category = job.category;
        const auto index = static_cast<std::size_t>(&category - categories.data());
        CategoryScan& result = results[index];
        result = category_record(category, machine, job.bytes, job.files, job.top.replay());
        result.walk_errors = job.walk_errors;
        result.allocated = job.allocated;
        add_recycle_bin(result, category, machine);
        // Counted and told under one lock, so that the events go out in the order of their
        // figures: the bytes and files found never seem to shrink.
        std::lock_guard guard(finished_lock);
        std::uint64_t bytes = bytes_so_far += result.bytes;
        std::uint64_t files = files_so_far += result.files;
        std::uint64_t finished_count = ++done;
        ScanProgress progress{finished_count, total, category.id, category.name, bytes, files, {}, {}};
        ended[index] = true;
        // Workers take categories in catalogue order, so the first that has not ended is one
        // being walked now.
        for (std::size_t i = 0; i < categories.size(); ++i)
            if (!ended[i]) {
                progress.walking_id = categories[i].id;
                progress.walking_name = categories[i].name;
                break;
            }
        try {
            emitter.emit(progress_event, Json(progress));
        } catch (...) {
            // A listener that cannot be told must not end the scan.
        }
    };
    std::vector<walk::Job*> order;
    for (const auto& category : categories) {
        std::vector<Path> roots;
        std::vector<std::string_view> names;
        for (std::size_t i = 0; i < category.folders.size(); ++i) {
            const Path& root = category.folders[i];
            if (!rules::root_admitted(category, i, machine.folders) || machine.keep.covers(root))
                continue;
            roots.push_back(root);
            names.push_back(category.files_in(i));
        }
        jobs.push_back(std::make_unique<CategoryJob>(category, std::move(roots), std::move(names),
                                                     machine.keep, options.cancel, finished));
        order.push_back(jobs.back().get());
    }
    walk::walk_parallel(machine.files, order,
                        {std::min(options.workers, categories.size()), options.split_every_folder});

    ScanSummary summary;
    summary.categories = std::move(results);
    std::stable_sort(
        summary.categories.begin(), summary.categories.end(),
        [](const CategoryScan& a, const CategoryScan& b) { return a.bytes > b.bytes; });
    for (const auto& category : summary.categories) {
        summary.total_bytes += category.bytes;
        summary.total_files += category.files;
    }
    summary.cancelled = options.cancel != nullptr && options.cancel->load();
    auto elapsed = std::chrono::steady_clock::now() - started;
    summary.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    return summary;
}

}  // namespace klarix::scan
