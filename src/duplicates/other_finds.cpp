#include "duplicates/other_finds.hpp"

#include <algorithm>
#include <set>

#include "platform/files.hpp"
#include "platform/links.hpp"
#include "platform/system.hpp"

namespace klarix::duplicates {
namespace {

namespace fs = std::filesystem;

// One folder on the way down: whether anything lies in it, and the empty folders met inside it
// that are not yet known to be covered by an empty folder further up.
struct Frame {
    fs::path path;
    bool holds_something = false;
    std::vector<std::string> empty_inside;
};

class OtherVisitor final : public platform::WalkVisitor {
  public:
    OtherVisitor(const fs::path& root, const OtherFindServices& services) : m_services(services) {
        for (const auto& folder : services.left_out)
            m_left_out.insert(
                platform::without_trailing_separators(folder.lexically_normal()).native());
        m_frames.push_back({root, false, {}});
    }

    platform::Descend entry(const fs::path& folder, const platform::Entry& entry) override {
        // The frame of the folder holding this entry is the one at its depth.
        m_frames.resize(std::min<std::size_t>(m_frames.size(), std::size_t{entry.depth} + 1));
        Frame& here = m_frames.back();
        if (stopped()) {
            here.holds_something = true;
            return platform::Descend::No;
        }
        const fs::path path = platform::join_path(folder, entry.name);
        if (entry.reparse) {
            here.holds_something = true;
            if (platform::link_target(path) == platform::LinkTarget::Missing && room(finds.broken_links))
                finds.broken_links.push_back(
                    {platform::path_text(path), platform::link_text(path)});
            return platform::Descend::No;
        }
        if (entry.kind == platform::EntryKind::Folder) {
            if (!m_left_out.empty() && m_left_out.contains(path.lexically_normal().native())) {
                here.holds_something = true;
                return platform::Descend::No;
            }
            m_frames.push_back({path, false, {}});
            return platform::Descend::Yes;
        }
        here.holds_something = true;
        if (entry.kind == platform::EntryKind::File && entry.size == 0 && room(finds.empty_files))
            finds.empty_files.push_back(platform::path_text(path));
        return platform::Descend::No;
    }

    void left(const fs::path&, const platform::Entry& entry) override {
        if (m_frames.size() < 2 || m_frames.size() != std::size_t{entry.depth} + 2) return;
        Frame done = std::move(m_frames.back());
        m_frames.pop_back();
        Frame& parent = m_frames.back();
        if (!done.holds_something) {
            // Listed at its topmost: what it holds goes with it.
            parent.empty_inside.push_back(platform::path_text(done.path));
            return;
        }
        parent.holds_something = true;
        keep(done);
    }

    void failed(const fs::path&, const platform::Entry& entry) override {
        // A folder that could not be opened was pushed when it was met: it is not entered and
        // nothing is known of what it holds.
        if (entry.kind == platform::EntryKind::Folder && !entry.name.empty() &&
            m_frames.size() == std::size_t{entry.depth} + 2 &&
            m_frames.back().path.filename() == fs::path(entry.name)) {
            m_frames.pop_back();
            ++finds.unreadable;
        } else if (entry.kind == platform::EntryKind::Folder && entry.name.empty()) {
            ++finds.unreadable;  // a folder that could not be read to its end
        }
        m_frames.resize(std::min<std::size_t>(m_frames.size(), std::size_t{entry.depth} + 1));
        m_frames.back().holds_something = true;
    }

    // Whatever was not left (the walk of the root ends, or it was stopped), from the deepest up.
    void finish() {
        while (m_frames.size() > 1) {
            Frame done = std::move(m_frames.back());
            m_frames.pop_back();
            m_frames.back().holds_something = true;
            keep(done);
        }
        keep(m_frames.back());
        std::sort(finds.empty_folders.begin(), finds.empty_folders.end());
        std::sort(finds.empty_files.begin(), finds.empty_files.end());
        std::sort(finds.broken_links.begin(), finds.broken_links.end(),
                  [](const BrokenLink& a, const BrokenLink& b) { return a.path < b.path; });
    }

    OtherFinds finds;

  private:
    bool stopped() const {
        return m_services.cancel != nullptr && m_services.cancel->load(std::memory_order_relaxed);
    }
    void keep(Frame& frame) {
        for (auto& path : frame.empty_inside)
            if (room(finds.empty_folders)) finds.empty_folders.push_back(std::move(path));
        frame.empty_inside.clear();
    }
    // Whether one more find of a kind is listed; one that is not is counted.
    template <typename List>
    bool room(const List& list) {
        if (list.size() < m_services.listed_limit) return true;
        ++finds.not_listed;
        return false;
    }

    const OtherFindServices& m_services;
    std::set<fs::path::string_type> m_left_out;
    std::vector<Frame> m_frames;  // the root first
};

}  // namespace

void to_json(Json& j, const BrokenLink& link) {
    j = Json::object();
    j["path"] = link.path;
    j["target"] = link.target;
}

void to_json(Json& j, const OtherFinds& finds) {
    j = Json::object();
    j["empty_folders"] = finds.empty_folders;
    j["empty_files"] = finds.empty_files;
    j["broken_links"] = finds.broken_links;
    j["unreadable"] = finds.unreadable;
    j["not_listed"] = finds.not_listed;
}

OtherFinds find_other(const fs::path& dir, const OtherFindServices& services) {
    if (dir.empty() || !platform::is_absolute_path(dir)) return {};
    auto system = services.files ? nullptr : platform::system_file_system();
    const platform::FileSystem& files = services.files ? *services.files : *system;
    OtherVisitor visitor(dir, services);
    files.walk(dir, visitor);
    visitor.finish();
    return std::move(visitor.finds);
}

}  // namespace klarix::duplicates
