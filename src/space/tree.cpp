#include "space/tree.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <queue>
#include <set>
#include <tuple>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/system.hpp"
#include "space/file_id_set.hpp"
#include "walk/parallel_walk.hpp"

namespace klarix::space {
namespace {

using Char = Path::value_type;

// A part's run of text is handed on to another part when it ends if at least this much is left;
// a smaller rest is not worth the bookkeeping.
constexpr std::size_t text_worth_keeping = 1024;
// Entries a part walks between two looks at the clock for progress.
constexpr std::uint32_t progress_stride = 2048;
constexpr auto progress_interval = std::chrono::milliseconds(100);

std::atomic<std::uint64_t> trees_made{0};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string text_of(const Path::string_type& name) { return platform::path_text(Path(name)); }

}  // namespace

void to_json(Json& j, const Summary& s) {
    j = Json::object();
    j["root"] = s.root;
    j["bytes"] = s.bytes;
    j["allocated"] = s.allocated;
    j["files"] = s.files;
    j["folders"] = s.folders;
    j["errors"] = s.errors;
    j["cancelled"] = s.cancelled;
    j["path"] = s.path;
    j["imported"] = s.imported;
}

void to_json(Json& j, const Progress& p) {
    j = Json::object();
    j["files"] = p.files;
    j["bytes"] = p.bytes;
    j["folders"] = p.folders;
}

void to_json(Json& j, const Child& c) {
    j = Json::object();
    j["node"] = c.node;
    j["name"] = c.name;
    j["is_folder"] = c.is_folder;
    j["bytes"] = c.bytes;
    j["allocated"] = c.allocated;
    j["files"] = c.files;
    j["folders"] = c.folders;
    j["path"] = c.path;
    j["change"] = c.change;
    j["before"] = c.before;
}

void to_json(Json& j, const GoneFolder& g) {
    j = Json::object();
    j["name"] = g.name;
    j["before"] = g.before;
}

void to_json(Json& j, const Listing& l) {
    j = Json::object();
    j["node"] = l.node;
    j["path"] = l.path;
    j["bytes"] = l.bytes;
    j["allocated"] = l.allocated;
    j["files"] = l.files;
    j["folders"] = l.folders;
    j["children"] = l.children;
    j["more"] = l.more;
    j["since"] = l.since;
    j["gone"] = l.gone;
}

// Builds a tree from a parallel walk. Each part of the walk fills nodes in a run of slots of
// its own and records in a run of text of its own, both taken from shared blocks under a lock
// only when a run is used up, so the parts never wait on one another per entry. A folder
// handed to another part is the "graft" of that part: its entries become the folder's
// children, and what they add up to is added to the folder and everything above it once the
// walk is over.
class Builder final : public walk::Job {
  public:
    // A run of free node slots and free text.
    struct Region {
        NodeIndex next = 0;
        NodeIndex end = 0;
        TextIndex text = 0;
        TextIndex text_end = 0;
    };

    Builder(Tree& tree, const Path& root, std::uint64_t device, const MeasureOptions& options)
        : walk::Job({root}), m_tree(tree), m_device(device), m_options(options) {}

    std::unique_ptr<walk::PartVisitor> start_part(const walk::WalkPlace& place) override;
    void end_part(std::unique_ptr<walk::PartVisitor> part) override;

    NodeIndex new_node(Region& region) {
        if (region.next == region.end) region = take_region(region, 0);
        return region.next++;
    }

    // Writes a node's record (flags, name length, name) and tells where it lies.
    TextIndex new_record(Region& region, std::uint8_t flags, const Char* name, std::size_t length) {
        const std::size_t needed = length + 2;
        if (region.text_end - region.text < needed) region = take_region(region, needed);
        const TextIndex at = region.text;
        Char* r = m_tree.record(at);
        r[0] = static_cast<Char>(flags);
        r[1] = static_cast<Char>(length);
        if (length != 0) std::memcpy(r + 2, name, length * sizeof(Char));
        region.text += static_cast<TextIndex>(needed);
        return at;
    }

    // A fresh region: what is left of `used` goes back to the pool unless it is what is missing.
    Region take_region(const Region& used, std::size_t text_needed) {
        std::lock_guard lock(m_lock);
        Region fresh = used;
        if (used.next == used.end) {
            if (!m_free_slots.empty()) {
                auto [next, end] = m_free_slots.back();
                m_free_slots.pop_back();
                fresh.next = next;
                fresh.end = end;
            } else {
                const std::size_t block = m_tree.m_count >> Tree::block_shift;
                if (block >= Tree::max_blocks) throw std::bad_alloc();
                m_tree.m_blocks[block] =
                    static_cast<Node*>(m_tree.carve(sizeof(Node) * Tree::block_size));
                fresh.next = static_cast<NodeIndex>(m_tree.m_count);
                fresh.end = static_cast<NodeIndex>(m_tree.m_count + Tree::block_size - 1);
                // The last slot of the last block is never used: no_node stays free.
                if (block + 1 < Tree::max_blocks) fresh.end += 1;
                m_tree.m_count += Tree::block_size;
            }
        }
        if (used.text_end - used.text < std::max<std::size_t>(text_needed, 1)) {
            if (!m_free_text.empty() &&
                m_free_text.back().second - m_free_text.back().first >= text_needed) {
                std::tie(fresh.text, fresh.text_end) = m_free_text.back();
                m_free_text.pop_back();
            } else {
                const std::size_t block = m_tree.m_text_count;
                if (block >= Tree::max_text_blocks) throw std::bad_alloc();
                m_tree.m_text[block] =
                    static_cast<Char*>(m_tree.carve(Tree::text_block_chars * sizeof(Char)));
                ++m_tree.m_text_count;
                fresh.text = static_cast<TextIndex>(block << Tree::text_shift);
                fresh.text_end = static_cast<TextIndex>(fresh.text + Tree::text_block_chars - 1);
                // The last character of the last block is never used, so that text_end fits.
                if (block + 1 < Tree::max_text_blocks) fresh.text_end += 1;
            }
        }
        return fresh;
    }

    void give_back(const Region& region) {
        std::lock_guard lock(m_lock);
        if (region.next != region.end) m_free_slots.emplace_back(region.next, region.end);
        if (region.text_end - region.text >= text_worth_keeping)
            m_free_text.emplace_back(region.text, region.text_end);
    }

    // Whether a file with several names was counted already under another name. Every name of
    // a file known to have several is kept with its identity; where the listing cannot tell
    // (links 0), the names are kept once a second one is met.
    bool counted_before(const platform::FileId& id, std::uint32_t links, NodeIndex node) {
        std::lock_guard lock(m_links_lock);
        const std::uint32_t first = m_linked.insert(id, node);
        if (first == FileIdSet::absent) {
            if (links > 1) m_tree.m_links.push_back({node, id, links});
            return false;
        }
        if (links == 0 && m_named_twice.insert(id).second) m_tree.m_links.push_back({first, id, 0});
        m_tree.m_links.push_back({node, id, links});
        return true;
    }

    void handed_over(const walk::WalkPlace& place, NodeIndex folder) {
        std::lock_guard lock(m_lock);
        m_grafts.emplace(place, folder);
    }

    void add_progress(const Progress& delta) {
        m_files.fetch_add(delta.files, std::memory_order_relaxed);
        m_bytes.fetch_add(delta.bytes, std::memory_order_relaxed);
        m_folders.fetch_add(delta.folders, std::memory_order_relaxed);
        if (!m_options.progress) return;
        const std::int64_t now = now_ns();
        std::int64_t last = m_last_report.load(std::memory_order_relaxed);
        if (now - last < std::chrono::nanoseconds(progress_interval).count()) return;
        if (!m_last_report.compare_exchange_strong(last, now)) return;
        m_options.progress(Progress{m_files.load(), m_bytes.load(), m_folders.load()});
    }

    bool cancelled() const {
        return m_options.cancel != nullptr && m_options.cancel->load(std::memory_order_relaxed);
    }

    std::uint64_t device() const { return m_device; }
    Tree& tree() { return m_tree; }

    // After the walk: what each part added below its graft goes to the graft and every folder
    // above it, and the slots no part used are marked as no node.
    void finish(Region& first) {
        // Every slot no part used becomes a node taken out, so no id can name it.
        const TextIndex unused = new_record(first, node_flag::removed, nullptr, 0);
        give_back(first);
        for (auto [next, end] : m_free_slots)
            for (NodeIndex i = next; i != end; ++i)
                new (&m_tree.node(i)) Node{0, 0, no_node, no_node, no_node, 0, 0, unused};
        for (const auto& [graft, sums] : m_part_sums) {
            for (NodeIndex at = graft; at != no_node; at = m_tree.node(at).parent) {
                Node& n = m_tree.node(at);
                n.bytes += sums.bytes;
                n.allocated += sums.allocated;
                n.files += static_cast<std::uint32_t>(sums.files);
                n.folders += static_cast<std::uint32_t>(sums.folders);
            }
        }
    }

    std::uint64_t errors() const { return m_errors; }

  private:
    friend class PartBuilder;
    Tree& m_tree;
    std::uint64_t m_device;
    const MeasureOptions& m_options;
    std::mutex m_lock;  // guards the blocks, the free slots and the grafts
    std::vector<std::pair<NodeIndex, NodeIndex>> m_free_slots;
    std::vector<std::pair<TextIndex, TextIndex>> m_free_text;
    std::map<walk::WalkPlace, NodeIndex> m_grafts;
    std::mutex m_links_lock;
    FileIdSet m_linked;
    std::set<platform::FileId> m_named_twice;
    // Only touched in end_part, which the walk calls one part at a time.
    std::vector<std::pair<NodeIndex, Totals>> m_part_sums;
    std::uint64_t m_errors = 0;
    std::atomic<std::uint64_t> m_files{0}, m_bytes{0}, m_folders{0};
    std::atomic<std::int64_t> m_last_report{0};
};

// One part of the walk: its folders on the way down, each with what was found in it so far.
class PartBuilder final : public walk::PartVisitor {
  public:
    PartBuilder(Builder& builder, NodeIndex graft) : m_builder(builder), m_graft(graft) {
        m_open.push_back({graft, {}});
    }

    platform::Descend entry(const Path&, const platform::Entry& entry,
                            const walk::Place&) override {
        if (m_builder.cancelled()) return platform::Descend::No;
        if (entry.name.size() > Tree::max_name) {
            // No file system gives such a name; one that did could not be shown either.
            ++m_errors;
            return platform::Descend::No;
        }
        close_to(entry.depth);
        Tree& tree = m_builder.tree();
        const NodeIndex parent = m_open.back().node;
        const NodeIndex index = m_builder.new_node(m_region);
        Node& n = *new (&tree.node(index)) Node{};
        n.parent = parent;
        Node& p = tree.node(parent);
        n.next_sibling = p.first_child;
        p.first_child = index;
        Totals& sums = m_open.back().sums;
        if (++m_seen == progress_stride) report();

        std::uint8_t flags = 0;
        platform::Descend answer = platform::Descend::No;
        if (entry.kind == platform::EntryKind::Folder && !entry.reparse) {
            flags = node_flag::folder;
            if (entry.id.device != m_builder.device()) {
                // Another volume mounted here: shown, not measured (as `du -x`).
                flags |= node_flag::other_volume;
            } else {
                n.bytes = entry.size;
                n.allocated = entry.allocated;
                m_open.push_back({index, {entry.size, entry.allocated, 0, 0}});
                m_last_folder = index;
                answer = platform::Descend::Yes;
            }
        } else {
            n.bytes = entry.size;
            n.allocated = entry.allocated;
            n.files = 1;
            ++sums.files;
            ++m_delta.files;
            if (entry.kind == platform::EntryKind::Other || entry.reparse)
                flags = node_flag::not_regular;
            // Several names, or a listing that cannot tell (links 0): the id decides.
            if (entry.links != 1 && m_builder.counted_before(entry.id, entry.links, index)) {
                flags |= node_flag::counted_elsewhere;
            } else {
                sums.bytes += entry.size;
                sums.allocated += entry.allocated;
                m_delta.bytes += entry.size;
            }
        }
        n.record = m_builder.new_record(m_region, flags, entry.name.data(), entry.name.size());
        return answer;
    }

    void handed_over(const walk::WalkPlace& place) override {
        m_builder.handed_over(place, m_last_folder);
    }

    // A folder that could not be opened, or not read to its end, is marked so an export can say
    // so; the names the walk met in it stay.
    void failed(const Path&, const platform::Entry& entry) override {
        ++m_errors;
        if (entry.kind != platform::EntryKind::Folder) return;
        Tree& tree = m_builder.tree();
        if (entry.name.empty()) {
            close_to(entry.depth);
            tree.set_flag(m_open.back().node, node_flag::unreadable);
        } else if (m_open.size() == std::size_t{entry.depth} + 2 &&
                   m_open.back().node == m_last_folder && tree.name(m_last_folder) == entry.name) {
            tree.set_flag(m_last_folder, node_flag::unreadable);
        }
    }

    // Closes every folder still open: what the part found adds up in its first frame.
    void end() {
        close_to(0);
        report();
        m_builder.give_back(m_region);
    }

    NodeIndex graft() const { return m_graft; }
    const Totals& sums() const { return m_open.front().sums; }
    std::uint64_t errors() const { return m_errors; }

  private:
    struct Open {
        NodeIndex node;
        Totals sums;  // own size, and everything found below so far
    };

    // Entries at `depth` lie in the folder open at m_open[depth]: deeper folders are done.
    void close_to(std::uint32_t depth) {
        Tree& tree = m_builder.tree();
        while (m_open.size() > std::size_t{depth} + 1) {
            Open done = m_open.back();
            m_open.pop_back();
            Node& n = tree.node(done.node);
            n.bytes = done.sums.bytes;
            n.allocated = done.sums.allocated;
            n.files = static_cast<std::uint32_t>(done.sums.files);
            n.folders = static_cast<std::uint32_t>(done.sums.folders);
            Totals& up = m_open.back().sums;
            up.bytes += done.sums.bytes;
            up.allocated += done.sums.allocated;
            up.files += done.sums.files;
            up.folders += done.sums.folders + 1;
            ++m_delta.folders;
        }
    }

    void report() {
        m_builder.add_progress(m_delta);
        m_delta = {};
        m_seen = 0;
    }

    Builder& m_builder;
    NodeIndex m_graft;
    std::vector<Open> m_open;
    Builder::Region m_region;
    NodeIndex m_last_folder = no_node;
    Progress m_delta;
    std::uint32_t m_seen = 0;
    std::uint64_t m_errors = 0;
};

std::unique_ptr<walk::PartVisitor> Builder::start_part(const walk::WalkPlace& place) {
    NodeIndex graft = 0;
    if (!place.empty()) {
        std::lock_guard lock(m_lock);
        auto found = m_grafts.find(place);
        graft = found->second;
        m_grafts.erase(found);
    }
    return std::make_unique<PartBuilder>(*this, graft);
}

void Builder::end_part(std::unique_ptr<walk::PartVisitor> part) {
    auto& built = static_cast<PartBuilder&>(*part);
    built.end();
    m_part_sums.emplace_back(built.graft(), built.sums());
    m_errors += built.errors();
}

// A file with several names counts once, under one of them. The walk's parts meet the names in
// an order that depends on which worker came first, so the name is settled afterwards: the one
// whose path sorts first, so that two maps of the same tree give each folder the same share
// (and "what grew" does not see a file move between its names).
void settle_links(Tree& tree, const std::vector<Link>& links) {
    if (links.size() < 2) return;
    std::vector<const Link*> by_id;
    by_id.reserve(links.size());
    for (const Link& l : links) by_id.push_back(&l);
    std::sort(by_id.begin(), by_id.end(), [](const Link* a, const Link* b) {
        return a->id != b->id ? a->id < b->id : a->node < b->node;
    });
    auto chain = [&tree](NodeIndex at) {
        std::vector<NodeIndex> up;
        for (; at != no_node; at = tree.node(at).parent) up.push_back(at);
        std::reverse(up.begin(), up.end());
        return up;
    };
    auto sorts_first = [&](NodeIndex a, NodeIndex b) {
        const auto ca = chain(a), cb = chain(b);
        for (std::size_t i = 0; i < ca.size() && i < cb.size(); ++i)
            if (ca[i] != cb[i]) return tree.name(ca[i]) < tree.name(cb[i]);
        return ca.size() < cb.size();
    };
    auto move_share = [&tree](NodeIndex from, NodeIndex to) {
        const Node& file = tree.node(from);
        const std::uint64_t bytes = file.bytes, allocated = file.allocated;
        for (NodeIndex at = file.parent; at != no_node; at = tree.node(at).parent) {
            tree.node(at).bytes -= bytes;
            tree.node(at).allocated -= allocated;
        }
        for (NodeIndex at = tree.node(to).parent; at != no_node; at = tree.node(at).parent) {
            tree.node(at).bytes += bytes;
            tree.node(at).allocated += allocated;
        }
    };
    for (std::size_t from = 0, to = 0; from < by_id.size(); from = to) {
        for (to = from + 1; to < by_id.size() && by_id[to]->id == by_id[from]->id; ++to) {
        }
        if (to - from < 2) continue;
        NodeIndex counted = no_node, chosen = by_id[from]->node;
        for (std::size_t k = from; k < to; ++k) {
            const NodeIndex n = by_id[k]->node;
            if ((tree.flags(n) & node_flag::counted_elsewhere) == 0) counted = n;
            if (n != chosen && sorts_first(n, chosen)) chosen = n;
        }
        if (counted == no_node || counted == chosen) continue;
        move_share(counted, chosen);
        tree.set_flag(counted, node_flag::counted_elsewhere);
        tree.clear_flag(chosen, node_flag::counted_elsewhere);
    }
}

std::unique_ptr<Tree> measure(const platform::FileSystem& files, const Path& root,
                              const MeasureOptions& options) {
    auto status = platform::item_status(root);
    if (!status || status->kind != platform::ItemKind::Folder) return nullptr;
    std::unique_ptr<Tree> tree = Tree::make(root);
    tree->m_device = status->device;

    Builder builder(*tree, root, status->device, options);
    Builder::Region first = builder.take_region({}, 0);
    const NodeIndex root_index = first.next++;
    new (&tree->node(root_index))
        Node{status->size, status->allocated, no_node, no_node, no_node, 0, 0,
             builder.new_record(first, node_flag::folder, nullptr, 0)};

    walk::Options walk_options;
    if (options.workers != 0) walk_options.workers = options.workers;
    walk_options.split_every_folder = options.split_every_folder;
    walk_options.folder_facts = true;
    walk::Job* jobs[] = {&builder};
    walk::walk_parallel(files, jobs, walk_options);
    builder.finish(first);
    settle_links(*tree, tree->m_links);
    std::sort(tree->m_links.begin(), tree->m_links.end(),
              [](const Link& a, const Link& b) { return a.node < b.node; });

    const Node& r = tree->node(root_index);
    Summary& s = tree->m_summary;
    s.root = tree->id_of(root_index);
    s.bytes = r.bytes;
    s.allocated = r.allocated;
    s.files = r.files;
    s.folders = r.folders;
    s.errors = builder.errors();
    s.cancelled = builder.cancelled();
    s.path = platform::path_text(root);
    return tree;
}

std::unique_ptr<Tree> Tree::make(const Path& root) {
    std::unique_ptr<Tree> tree(new Tree());
    tree->m_number = ++trees_made;
    tree->m_root_path = root;
    tree->m_blocks = static_cast<Node**>(std::calloc(Tree::max_blocks, sizeof(Node*)));
    tree->m_text = static_cast<Char**>(std::calloc(Tree::max_text_blocks, sizeof(Char*)));
    if (tree->m_blocks == nullptr || tree->m_text == nullptr) throw std::bad_alloc();
    return tree;
}

std::string Tree::wire_path(const Path& path) const {
    // An imported tree's names may hold anything ("/", ".."): they never become a path the page
    // could hand back to act on.
    return m_summary.imported ? std::string() : platform::path_text(path);
}

std::string Tree::name_text(NodeIndex index) const { return text_of(name(index)); }

const Link* Tree::link(NodeIndex index) const {
    auto at = std::lower_bound(m_links.begin(), m_links.end(), index,
                               [](const Link& l, NodeIndex i) { return l.node < i; });
    return at != m_links.end() && at->node == index ? &*at : nullptr;
}

Totals Tree::own(NodeIndex index) const {
    Totals left = totals(index);
    if ((flags(index) & node_flag::folder) == 0) return left;
    for (NodeIndex c = node(index).first_child; c != no_node; c = node(c).next_sibling) {
        const Totals w = weight(c);
        left.bytes -= std::min(left.bytes, w.bytes);
        left.allocated -= std::min(left.allocated, w.allocated);
    }
    return {left.bytes, left.allocated, 0, 0};
}

std::vector<Child> Tree::largest_files(NodeIndex index, std::size_t limit) const {
    // The smallest of the largest so far on top, so a larger file takes its place.
    auto smaller = [this](NodeIndex a, NodeIndex b) {
        const Node& x = node(a);
        const Node& y = node(b);
        if (x.allocated != y.allocated) return x.allocated > y.allocated;
        return x.bytes > y.bytes;
    };
    std::priority_queue<NodeIndex, std::vector<NodeIndex>, decltype(smaller)> best(smaller);
    std::vector<NodeIndex> folders{index};
    while (!folders.empty() && limit > 0) {
        const NodeIndex folder = folders.back();
        folders.pop_back();
        for (NodeIndex c = node(folder).first_child; c != no_node; c = node(c).next_sibling) {
            const std::uint8_t f = flags(c);
            if ((f & node_flag::folder) != 0) {
                folders.push_back(c);
                continue;
            }
            // A further name of a file counted elsewhere frees nothing of its own.
            if ((f & node_flag::counted_elsewhere) != 0) continue;
            if (best.size() < limit) {
                best.push(c);
            } else if (smaller(c, best.top())) {
                best.pop();
                best.push(c);
            }
        }
    }
    std::vector<Child> out(best.size());
    for (std::size_t i = out.size(); i-- > 0; best.pop()) {
        const NodeIndex c = best.top();
        const Node& n = node(c);
        Child& child = out[i];
        child.node = id_of(c);
        child.name = name_text(c);
        child.bytes = n.bytes;
        child.allocated = n.allocated;
        child.files = 1;
        child.path = wire_path(path(c));
    }
    return out;
}

Tree::~Tree() {
    std::free(m_blocks);
    std::free(m_text);
    for (void* run : m_runs) platform::give_pages(run, platform::large_page_bytes);
}

void* Tree::carve(std::size_t bytes) {
    // Blocks are a fraction of a run: the first run with room left at its end takes the block;
    // a run too full for it keeps its rest for a smaller block later.
    for (auto& [at, left] : m_tails) {
        if (left < bytes) continue;
        void* block = at;
        at += bytes;
        left -= bytes;
        return block;
    }
    void* run = platform::take_pages(platform::large_page_bytes);
    if (run == nullptr) throw std::bad_alloc();
    m_runs.push_back(run);
    m_tails.emplace_back(static_cast<char*>(run) + bytes, platform::large_page_bytes - bytes);
    return run;
}

Path::string_type Tree::name(NodeIndex index) const {
    const Char* r = record(node(index).record);
    return Path::string_type(r + 2, static_cast<std::make_unsigned_t<Char>>(r[1]));
}

Path Tree::path(NodeIndex index) const {
    std::vector<NodeIndex> chain;
    for (NodeIndex at = index; node(at).parent != no_node; at = node(at).parent) chain.push_back(at);
    Path path = m_root_path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) path /= name(*it);
    return path;
}

bool Tree::holds(NodeIndex index) const {
    if (index >= m_count) return false;
    // A node below a folder taken out went with it.
    for (NodeIndex at = index; at != no_node; at = node(at).parent)
        if ((flags(at) & node_flag::removed) != 0) return false;
    return true;
}

std::optional<NodeIndex> Tree::index_of(std::uint64_t id) const {
    if ((id >> 32) != m_number) return std::nullopt;
    const auto index = static_cast<NodeIndex>(id & 0xFFFFFFFFu);
    if (!holds(index)) return std::nullopt;
    return index;
}

Totals Tree::totals(NodeIndex index) const {
    const Node& n = node(index);
    const std::uint8_t f = flags(index);
    if ((f & node_flag::folder) != 0) return {n.bytes, n.allocated, n.files, n.folders};
    if ((f & node_flag::counted_elsewhere) != 0) return {0, 0, 1, 0};
    return {n.bytes, n.allocated, 1, 0};
}

void Tree::sort_children(NodeIndex index) {
    Node& parent = node(index);
    if ((flags(index) & node_flag::sorted) != 0) return;
    std::vector<NodeIndex> kids;
    for (NodeIndex c = parent.first_child; c != no_node; c = node(c).next_sibling) kids.push_back(c);
    std::stable_sort(kids.begin(), kids.end(), [this](NodeIndex a, NodeIndex b) {
        const Node& x = node(a);
        const Node& y = node(b);
        if (x.allocated != y.allocated) return x.allocated > y.allocated;
        return x.bytes > y.bytes;
    });
    NodeIndex next = no_node;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        node(*it).next_sibling = next;
        next = *it;
    }
    parent.first_child = next;
    set_flag(index, node_flag::sorted);
}

Listing Tree::children(NodeIndex index, std::size_t limit) {
    sort_children(index);
    Listing listing;
    listing.node = id_of(index);
    const Path here = path(index);
    listing.path = wire_path(here);
    const Totals own = totals(index);
    listing.bytes = own.bytes;
    listing.allocated = own.allocated;
    listing.files = own.files;
    listing.folders = own.folders;
    for (NodeIndex c = node(index).first_child; c != no_node; c = node(c).next_sibling) {
        if (listing.children.size() == limit) {
            ++listing.more;
            continue;
        }
        const Node& n = node(c);
        Child child;
        child.node = id_of(c);
        Path::string_type raw = name(c);
        child.name = text_of(raw);
        child.is_folder = (flags(c) & node_flag::folder) != 0;
        child.bytes = n.bytes;
        child.allocated = n.allocated;
        child.files = child.is_folder ? n.files : 1;
        child.folders = child.is_folder ? n.folders : 0;
        child.path = wire_path(here / raw);
        listing.children.push_back(std::move(child));
    }
    return listing;
}

Totals Tree::weight(NodeIndex index) const {
    Totals weight = totals(index);
    if ((flags(index) & node_flag::folder) != 0) weight.folders += 1;
    if ((flags(index) & node_flag::other_volume) != 0) weight = {};
    return weight;
}

void Tree::summarise() {
    const Node& root = node(0);
    m_summary.bytes = root.bytes;
    m_summary.allocated = root.allocated;
    m_summary.files = root.files;
    m_summary.folders = root.folders;
}

void Tree::add_up(NodeIndex folder, const Totals& t, bool take_off) {
    for (NodeIndex at = folder; at != no_node; at = node(at).parent) {
        Node& n = node(at);
        if (take_off) {
            n.bytes -= std::min(n.bytes, t.bytes);
            n.allocated -= std::min(n.allocated, t.allocated);
            n.files -= static_cast<std::uint32_t>(std::min<std::uint64_t>(n.files, t.files));
            n.folders -= static_cast<std::uint32_t>(std::min<std::uint64_t>(n.folders, t.folders));
        } else {
            n.bytes += t.bytes;
            n.allocated += t.allocated;
            n.files += static_cast<std::uint32_t>(t.files);
            n.folders += static_cast<std::uint32_t>(t.folders);
        }
    }
}

void Tree::detach(NodeIndex index) {
    Node& gone = node(index);
    Node& parent = node(gone.parent);
    if (parent.first_child == index) {
        parent.first_child = gone.next_sibling;
    } else {
        for (NodeIndex c = parent.first_child; c != no_node; c = node(c).next_sibling)
            if (node(c).next_sibling == index) {
                node(c).next_sibling = gone.next_sibling;
                break;
            }
    }
    add_up(gone.parent, weight(index), true);
    gone.next_sibling = no_node;
}

void Tree::attach(NodeIndex index, NodeIndex folder) {
    Node& added = node(index);
    const Totals more = weight(index);
    added.parent = folder;
    added.next_sibling = node(folder).first_child;
    node(folder).first_child = index;
    // Its place among the children by size is found again when the folder is listed next.
    clear_flag(folder, node_flag::sorted);
    add_up(folder, more, false);
}

bool Tree::remove(NodeIndex index) {
    if (!holds(index) || node(index).parent == no_node) return false;
    detach(index);
    // The node keeps its parent, so that put_back() knows where it was.
    set_flag(index, node_flag::removed);
    summarise();
    return true;
}

bool Tree::put_back(NodeIndex index) {
    if (index >= m_count || (flags(index) & node_flag::removed) == 0) return false;
    const NodeIndex parent = node(index).parent;
    if (parent == no_node || !holds(parent)) return false;
    clear_flag(index, node_flag::removed);
    attach(index, parent);
    summarise();
    return true;
}

bool Tree::may_move(NodeIndex index, NodeIndex folder) const {
    if (!holds(index) || !holds(folder) || node(index).parent == no_node) return false;
    if ((flags(folder) & node_flag::folder) == 0) return false;
    for (NodeIndex at = folder; at != no_node; at = node(at).parent)
        if (at == index) return false;
    return true;
}

bool Tree::move(NodeIndex index, NodeIndex folder) {
    if (!may_move(index, folder)) return false;
    detach(index);
    attach(index, folder);
    summarise();
    return true;
}

bool Tree::hand_over(NodeIndex index, NodeIndex holder) {
    if (!may_move(index, holder)) return false;
    detach(index);
    add_up(holder, weight(index), false);
    set_flag(index, node_flag::removed);
    summarise();
    return true;
}

bool Tree::take_back(NodeIndex index, NodeIndex holder) {
    if (index >= m_count || (flags(index) & node_flag::removed) == 0 || !holds(holder)) return false;
    const NodeIndex parent = node(index).parent;
    if (parent == no_node || !holds(parent)) return false;
    add_up(holder, weight(index), true);
    clear_flag(index, node_flag::removed);
    attach(index, parent);
    summarise();
    return true;
}

std::optional<NodeIndex> Tree::nearest(const Path& path) const {
    for (Path at = path.lexically_normal();; at = at.parent_path()) {
        if (auto found = find(at)) return found;
        if (at == at.parent_path() || at.empty()) return std::nullopt;
    }
}

std::optional<NodeIndex> Tree::find(const Path& path) const {
    const Path relative = path.lexically_normal().lexically_relative(m_root_path.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    NodeIndex at = 0;
    for (const auto& part : relative) {
        if (part == "." || part.empty()) continue;
        NodeIndex next = no_node;
        for (NodeIndex c = node(at).first_child; c != no_node; c = node(c).next_sibling)
            if ((flags(c) & node_flag::removed) == 0 && name(c) == part.native()) {
                next = c;
                break;
            }
        if (next == no_node) return std::nullopt;
        at = next;
    }
    if ((flags(at) & node_flag::folder) == 0) return std::nullopt;
    return at;
}

}  // namespace klarix::space
