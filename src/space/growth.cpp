/*
 * Boils a measured tree down to a flat list of its larger folders, stores such lists in one JSON
 * file, and tells how a later tree differs from one. The list names each parent by its position,
 * and parents come first; building, reading back and comparing all lean on that order, so one
 * forward pass is enough. Growth pairs saved folders with tree folders by name from the root down
 * when it is made, and annotate() then only looks pairs up. The store keeps nothing in memory:
 * each load and save reads the whole file again.
 */
#include "space/growth.hpp"

#include <algorithm>
#include <chrono>

#include "core/json.hpp"
#include "platform/app_files.hpp"
#include "platform/system.hpp"

namespace klarix::space {

namespace {

// read_all() accepts this number only, so raising it sets existing files aside and starts the
// summaries anew.
constexpr int file_version = 1;

// A folder is written as [parent, name, allocated] and its place in the list is its index, so the
// order must survive. A root of 9 MiB with one subfolder "a" of 5 MiB gives
// [[-1,"",9437184],[0,"a",5242880]].
Json to_json_value(const Snapshot& s) {
    Json folders = Json::array();
    for (const SavedFolder& f : s.folders)
        folders.push_back(Json::array({f.parent, f.name, f.allocated}));
    return Json{{"root", s.root},
                {"taken", s.taken},
                {"depth", s.depth},
                {"threshold", s.threshold},
                {"folders", std::move(folders)}};
}

// A summary as the file holds it; nothing when any part of it is not what save() writes.
std::optional<Snapshot> from_json_value(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto root = j.find("root");
    auto taken = j.find("taken");
    auto depth = j.find("depth");
    auto threshold = j.find("threshold");
    auto folders = j.find("folders");
    // The parser stores whole numbers from zero up as unsigned, so these tests also refuse a
    // negative depth or threshold; only the time may be negative.
    if (root == j.end() || !root->is_string() || taken == j.end() || !taken->is_number_integer() ||
        depth == j.end() || !depth->is_number_unsigned() || threshold == j.end() ||
        !threshold->is_number_unsigned() || folders == j.end() || !folders->is_array())
        return std::nullopt;
    Snapshot s;
    s.root = root->get<std::string>();
    s.taken = taken->get<std::int64_t>();
    // Capped while still 64 bits wide: cast first, a depth of 4294967297 would turn into 1.
    s.depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(depth->get<std::uint64_t>(), 64));
    s.threshold = threshold->get<std::uint64_t>();
    for (const Json& f : *folders) {
        if (!f.is_array() || f.size() != 3 || !f[0].is_number_integer() || !f[1].is_string() ||
            !f[2].is_number_unsigned())
            return std::nullopt;
        const auto parent = f[0].get<std::int64_t>();
        // Parents come first: an index that does not point back is no summary save() wrote.
        if (parent < -1 || parent >= static_cast<std::int64_t>(s.folders.size()))
            return std::nullopt;
        // The first entry, and no other, is the root. Parents -1, 0, -1 are refused at the third
        // entry.
        if ((parent == -1) != s.folders.empty()) return std::nullopt;
        s.folders.push_back({parent, f[1].get<std::string>(), f[2].get<std::uint64_t>()});
    }
    if (s.folders.empty()) return std::nullopt;
    return s;
}

// Used on both sides of a comparison only; the stored root keeps the spelling it was measured
// with.
std::string compare_form(const std::string& root) {
    return platform::path_text(platform::path_compare_form(Path(root).native()));
}

}  // namespace

// Walks breadth first: `found` is both the queue and the result, and grows while the loop runs
// over it. The tree's root id must resolve, since the answer is dereferenced at once.
Snapshot summarise(const Tree& tree, std::int64_t taken, const SnapshotBounds& bounds) {
    struct Found {
        NodeIndex node;
        std::int64_t parent;  // index in `found`
        std::uint32_t depth;
    };
    const NodeIndex root = *tree.index_of(tree.summary().root);
    std::vector<Found> found{{root, -1, 0}};
    for (std::size_t at = 0; at < found.size(); ++at) {
        // A copy, because the push_back below may move the elements of `found`.
        const Found here = found[at];
        // The root has depth 0, so with a bound of 6 the folders of depth 6 are kept but not
        // looked into.
        if (here.depth >= bounds.depth) continue;
        for (NodeIndex c = tree.node(here.node).first_child; c != no_node;
             c = tree.node(c).next_sibling) {
            const std::uint8_t f = tree.flags(c);
            if ((f & node_flag::folder) == 0 || (f & node_flag::other_volume) != 0) continue;
            // Leaves out the whole branch, which loses nothing: no folder inside it can be larger.
            if (tree.node(c).allocated < bounds.min_size) continue;
            found.push_back({c, static_cast<std::int64_t>(at), here.depth + 1});
        }
    }
    Snapshot s;
    s.root = tree.summary().path;
    s.taken = taken;
    s.depth = bounds.depth;
    s.threshold = bounds.min_size;
    // Positions in `found` are sorted instead of the entries, whose parent numbers would otherwise
    // point at the wrong folders.
    std::vector<std::size_t> kept(found.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    if (found.size() > bounds.max_folders) {
        // The largest folders, a folder before those below it when they tie: a folder is never
        // smaller than one inside it, so every folder kept keeps its parent.
        std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) {
            return tree.node(found[a].node).allocated > tree.node(found[b].node).allocated;
        });
        kept.resize(bounds.max_folders);
        // A folder as large as the smallest one kept may have been cut, so the promise starts one
        // byte higher: with 90, 50 and 40 kept and another 40 dropped, the threshold is 41.
        s.threshold = std::max(s.threshold, tree.node(found[kept.back()].node).allocated + 1);
        // Back in the order of discovery, so that a parent has its new index before a child asks
        // for it.
        std::sort(kept.begin(), kept.end());
    }
    // Translates positions in `found` to positions in the summary. If 0, 2 and 5 are kept they
    // become 0, 1 and 2, and folder 5 with parent 2 is saved with parent 1.
    std::vector<std::int64_t> index_of(found.size(), -1);
    for (std::size_t i : kept) {
        index_of[i] = static_cast<std::int64_t>(s.folders.size());
        const Found& f = found[i];
        s.folders.push_back({f.parent < 0 ? -1 : index_of[static_cast<std::size_t>(f.parent)],
                             f.parent < 0 ? std::string() : tree.name_text(f.node),
                             tree.node(f.node).allocated});
    }
    return s;
}

Growth::Growth(const Tree& tree, Snapshot before) : m_before(std::move(before)) {
    const auto& saved = m_before.folders;
    m_depth.assign(saved.size(), 0);
    const NodeIndex root = *tree.index_of(tree.summary().root);
    // Each matched tree folder's subfolders by name, made once when first needed.
    std::unordered_map<NodeIndex, std::unordered_map<std::string, NodeIndex>> by_name;
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].parent < 0) {
            // The roots are paired without comparing names or paths, so the caller must hand over
            // a summary of the same folder.
            m_matched[root] = i;
            m_found[i] = root;
            continue;
        }
        const auto parent = static_cast<std::size_t>(saved[i].parent);
        m_depth[i] = m_depth[parent] + 1;
        // Recorded before the match is tried, so that annotate() can list a folder that is gone
        // from the tree.
        m_children[parent].push_back(i);
        auto up = m_found.find(parent);
        if (up == m_found.end()) continue;
        auto [names, made] = by_name.try_emplace(up->second);
        if (made)
            for (NodeIndex c = tree.node(up->second).first_child; c != no_node;
                 c = tree.node(c).next_sibling)
                if ((tree.flags(c) & node_flag::folder) != 0)
                    names->second.emplace(tree.name_text(c), c);
        auto match = names->second.find(saved[i].name);
        // Without an entry in m_found, the saved folders below this one are passed over as well.
        if (match == names->second.end()) continue;
        m_matched[match->second] = i;
        m_found[i] = match->second;
    }
}

// A folder without a saved counterpart leaves the listing untouched, `since` included.
void Growth::annotate(const Tree& tree, NodeIndex folder, Listing& listing) const {
    auto here = m_matched.find(folder);
    if (here == m_matched.end()) return;
    const std::size_t saved = here->second;
    listing.since = m_before.taken;
    // The summary holds this folder's subfolders only above the depth it reaches.
    if (m_depth[saved] >= m_before.depth) return;
    for (Child& child : listing.children) {
        if (!child.is_folder) continue;
        auto index = tree.index_of(child.node);
        if (!index) continue;
        auto match = m_matched.find(*index);
        // With a threshold of 1 MiB, an unmatched child of 3 MiB is "new", while one of 200 KiB
        // stays unmarked: it may have been there before, too small to be kept.
        if (match != m_matched.end()) {
            child.before = m_before.folders[match->second].allocated;
            child.change = child.allocated > child.before   ? "grown"
                           : child.allocated < child.before ? "shrunk"
                                                            : "same";
        } else if (child.allocated >= m_before.threshold) {
            // Not in the summary, which kept every folder this large: it was not there, or less.
            child.change = "new";
        }
    }
    if (auto kids = m_children.find(saved); kids != m_children.end())
        for (std::size_t k : kids->second) {
            auto now = m_found.find(k);
            // Asked at every call, because a folder matched earlier may have left the tree since.
            // A renamed folder is listed here under its old name.
            if (now != m_found.end() && tree.holds(now->second)) continue;
            listing.gone.push_back({m_before.folders[k].name, m_before.folders[k].allocated});
        }
}

// All or nothing: one unsound map discards the others too. A file that cannot be read at all gives
// an empty list and is not renamed.
std::vector<Snapshot> SnapshotStore::read_all() const {
    const platform::WholeFile read = platform::read_whole_file(m_file);
    if (read.status != platform::ReadStatus::Read) return {};
    std::vector<Snapshot> out;
    bool sound = read.bytes.size() <= max_file_bytes;
    if (sound) {
        // Told not to throw, the parser answers broken text with a discarded value, which is no
        // object and so counts as unsound.
        Json j = Json::parse(read.bytes, nullptr, false);
        auto maps = j.is_object() ? j.find("maps") : j.end();
        // The object test comes first because value() throws on anything else.
        sound = j.is_object() && j.value("version", 0) == file_version && maps != j.end() &&
                maps->is_array() && maps->size() <= max_maps;
        if (sound)
            for (const Json& m : *maps) {
                auto s = from_json_value(m);
                if (!s) {
                    sound = false;
                    break;
                }
                out.push_back(std::move(*s));
            }
    }
    if (!sound) {
        // Kept for a look, out of the way; the next map starts the summaries anew.
        const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        auto aside = m_file;
        aside += ".unreadable-" + std::to_string(stamp);
        platform::rename_without_replacing(m_file, aside);
        return {};
    }
    return out;
}

std::optional<Snapshot> SnapshotStore::load(const std::string& root) const {
    const std::string wanted = compare_form(root);
    for (Snapshot& s : read_all())
        if (compare_form(s.root) == wanted) return std::move(s);
    return std::nullopt;
}

// Reading comes first, so an unsound file is set aside before a new one takes its name.
bool SnapshotStore::save(const Snapshot& snapshot) const {
    std::vector<Snapshot> maps = read_all();
    const std::string wanted = compare_form(snapshot.root);
    std::erase_if(maps, [&](const Snapshot& s) { return compare_form(s.root) == wanted; });
    maps.insert(maps.begin(), snapshot);
    // Inserted in front and sorted stably, the new summary stays ahead of others with the same
    // time. The cut goes by `taken`, not by the order of saving.
    std::stable_sort(maps.begin(), maps.end(),
                     [](const Snapshot& a, const Snapshot& b) { return a.taken > b.taken; });
    if (maps.size() > max_maps) maps.resize(max_maps);
    // Each round writes out all the maps left and drops the last if the text is too long. Three
    // maps of 7 MiB make 21, over the 16 allowed, so two are written. A single map that is too
    // large gives false and leaves the file as it was.
    for (;;) {
        Json all = Json::array();
        for (const Snapshot& s : maps) all.push_back(to_json_value(s));
        std::string text = to_compact(Json{{"version", file_version}, {"maps", std::move(all)}});
        if (text.size() <= max_file_bytes || maps.size() == 1) {
            if (text.size() > max_file_bytes) return false;
            if (auto folder = m_file.parent_path();
                !folder.empty() && !platform::make_folders(folder))
                return false;
            return static_cast<bool>(platform::replace_whole_file(m_file, text));
        }
        maps.pop_back();  // the oldest map gives way
    }
}

}  // namespace klarix::space
