#include "commands/scan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/parallel.hpp"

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

CategoryScan measure(const rules::Category& category, const rules::Machine& machine) {
    CategoryScan result{category.id,
                        category.name,
                        category.description,
                        std::string(rules::group_text(category.group)),
                        0,
                        0,
                        {},
                        {}};
    std::int64_t cutoff = rules::selection_cutoff(category.min_age_hours);
    TopFiles top;
    for (const Path& root : category.folders) {
        result.roots.push_back(platform::path_text(root));
        if (!rules::is_safe_root(root, machine.folders)) continue;
        rules::select_files(machine.files, root, category.min_age_hours, cutoff,
                            [&](const rules::SelectedFile& file) {
                                result.bytes += file.size();
                                ++result.files;
                                top.offer(file);
                            });
    }
    for (auto& [size, path] : top.largest_first())
        result.top_files.push_back({platform::path_text(path), size});
    return result;
}

ScanSummary run_scan(const rules::Machine& machine, Emitter& emitter) {
    std::vector<rules::Category> categories = rules::build_categories(machine);
    auto started = std::chrono::steady_clock::now();

    // The only state the workers share.
    std::atomic<std::uint64_t> bytes_so_far{0};
    std::atomic<std::uint64_t> done{0};
    const std::uint64_t total = categories.size();

    ScanSummary summary;
    summary.categories = parallel_map(categories, [&](const rules::Category& category) {
        CategoryScan result = measure(category, machine);
        std::uint64_t bytes = bytes_so_far.fetch_add(result.bytes) + result.bytes;
        std::uint64_t finished = done.fetch_add(1) + 1;
        try {
            emitter.emit(progress_event,
                         Json(ScanProgress{finished, total, category.id, category.name, bytes}));
        } catch (...) {
            // A listener that cannot be told must not end the scan.
        }
        return result;
    });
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
