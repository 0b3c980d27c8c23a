#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/walk.hpp"

// The disk usage map: one folder measured into one compact tree held in memory, so that the
// page can go down and up it without walking again.
namespace klarix::space {

using platform::Path;
using NodeIndex = std::uint32_t;
constexpr NodeIndex no_node = static_cast<NodeIndex>(-1);

// Sizes below a node, the node itself included.
struct Totals {
    std::uint64_t bytes = 0;      // lengths (what `du --apparent-size` counts)
    std::uint64_t allocated = 0;  // space taken on the volume (what `du` counts)
    std::uint64_t files = 0;      // files below (a file counts itself)
    std::uint64_t folders = 0;    // folders below, the node itself not included
};

// Where a node's record lies in the tree's text: the index of its first character among all
// text blocks (a record never spans two blocks).
using TextIndex = std::uint32_t;

// One file or folder. Every node of a tree lives in one of a few large blocks, its record (flags,
// name length and name) in a block of text: a node is 40 bytes whatever its name, and no node
// owns anything.
struct Node {
    std::uint64_t bytes = 0;
    std::uint64_t allocated = 0;
    NodeIndex parent = no_node;
    NodeIndex first_child = no_node;
    NodeIndex next_sibling = no_node;
    std::uint32_t files = 0;
    std::uint32_t folders = 0;
    TextIndex record = 0;
};

namespace node_flag {
constexpr std::uint8_t folder = 1;
// A further name of a file already counted (hard link): shown, not counted again.
constexpr std::uint8_t counted_elsewhere = 2;
// A folder on another volume: shown, neither entered nor counted.
constexpr std::uint8_t other_volume = 4;
// Children already put largest first.
constexpr std::uint8_t sorted = 8;
// Taken out of the tree (moved to the Trash).
constexpr std::uint8_t removed = 16;
// Neither a plain file nor a folder (a link, a device, a pipe): counted by its own entry.
constexpr std::uint8_t not_regular = 32;
// A folder that could not be read to the end: its figures are what was read of it.
constexpr std::uint8_t unreadable = 64;
}  // namespace node_flag

// What a measurement found, once it is over.
struct Summary {
    std::uint64_t root = 0;  // id of the root node
    std::uint64_t bytes = 0;
    std::uint64_t allocated = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t errors = 0;  // entries met that could not be read or entered
    bool cancelled = false;
    std::string path;  // the folder measured
    // Read from a file (an ncdu export), not measured here: its names are shown, never used to
    // reach a file, and its paths are left empty.
    bool imported = false;
};

void to_json(Json& j, const Summary& summary);

// Reported while a measurement runs.
struct Progress {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t folders = 0;
};

void to_json(Json& j, const Progress& progress);

// One child of a node, as space_children lists it.
struct Child {
    std::uint64_t node = 0;
    std::string name;
    bool is_folder = false;
    std::uint64_t bytes = 0;
    std::uint64_t allocated = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::string path;
    // Since the last map of the same folder: "grown", "shrunk", "same", "new" (a folder not
    // there then, or too small to be kept), or "" where it is not known (files, folders deeper
    // than the saved summary reaches, no earlier map).
    std::string change;
    std::uint64_t before = 0;  // space taken at the last map, where `change` is known
};

void to_json(Json& j, const Child& child);

// A folder of the last map that this one no longer has.
struct GoneFolder {
    std::string name;
    std::uint64_t before = 0;
};

void to_json(Json& j, const GoneFolder& gone);

// The answer of space_children: the node itself, then its children largest first.
struct Listing {
    std::uint64_t node = 0;
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t allocated = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::vector<Child> children;
    std::uint64_t more = 0;  // children left out past the limit, the smallest ones
    std::int64_t since = 0;  // when the map compared with was made (ms since 1970); 0: none
    std::vector<GoneFolder> gone;
};

void to_json(Json& j, const Listing& listing);

// At most this many children are listed in one answer: a folder of a million files would
// otherwise make an answer the page cannot show anyway.
constexpr std::size_t listing_limit = 2000;

struct MeasureOptions {
    std::size_t workers = 0;  // 0: one per logical processor
    // Raised to stop; the tree then holds what was measured so far.
    const std::atomic<bool>* cancel = nullptr;
    // Called at most every 100 ms while the walk runs, from any of its threads.
    std::function<void(const Progress&)> progress;
    // Hand folders over whenever possible (tests: the most reordered walk).
    bool split_every_folder = false;
};

class Tree;

// A file with more than one name, as the walk met it: its identity on the volume and how many
// names it has (0 where the listing cannot tell). Kept only for such files, so that an export
// can say which names are one file.
struct Link {
    NodeIndex node = no_node;
    platform::FileId id;
    std::uint32_t links = 0;
};

// Measures the folder at `root` (an absolute path of a folder, not a link) into a tree.
// Nothing when the folder cannot be read at all.
std::unique_ptr<Tree> measure(const platform::FileSystem& files, const Path& root,
                              const MeasureOptions& options);

class Tree {
  public:
    using Char = Path::value_type;
    // A node's record in the text: its flags, the length of its name, then the name; one
    // character each, so a name is at most this long (every file system's limit is below it).
    static constexpr std::size_t max_name = static_cast<std::make_unsigned_t<Char>>(-1);

    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const Summary& summary() const { return m_summary; }
    std::size_t node_count() const { return m_count; }
    Node& node(NodeIndex index) const { return m_blocks[index >> block_shift][index & block_mask]; }
    std::uint8_t flags(NodeIndex index) const {
        return static_cast<std::uint8_t>(record(node(index).record)[0]);
    }
    Path::string_type name(NodeIndex index) const;
    Path path(NodeIndex index) const;
    // Whether `index` names a node of this tree still in it (neither it nor a folder above it
    // taken out).
    bool holds(NodeIndex index) const;
    Totals totals(NodeIndex index) const;

    // The children of a node, largest (by allocation) first.
    Listing children(NodeIndex index, std::size_t limit = listing_limit);
    // Takes a node out (after it was moved away): its totals leave every folder above it.
    // False for the root or a node not in the tree.
    bool remove(NodeIndex index);
    // Puts a node taken out back where it was (after an undo put its files back): its totals
    // count again in every folder above it. False when it was not taken out, or its folder was.
    bool put_back(NodeIndex index);
    // Moves a node of the tree below another folder of it (a move to a Trash inside the
    // measured folder): the folders it left lose its totals, those it went to gain them, and the
    // measured folder's own totals stay. False for the root, a node not in the tree, a target
    // that is no folder of it, or one inside the node itself.
    bool move(NodeIndex index, NodeIndex folder);
    // Takes a node out of its folder and counts it, unlisted, in the folder `holder` (a move to
    // a Trash folder the measurement never met, inside `holder`): the folders above both keep
    // true totals. take_back() undoes it. False as for move().
    bool hand_over(NodeIndex index, NodeIndex holder);
    bool take_back(NodeIndex index, NodeIndex holder);
    // The node of the folder at `path`, when the tree holds it.
    std::optional<NodeIndex> find(const Path& path) const;
    // The node of the deepest folder of the tree that holds `path` (itself, or a folder above).
    std::optional<NodeIndex> nearest(const Path& path) const;

    // The files below `index` (at any depth) taking the most space, largest first.
    std::vector<Child> largest_files(NodeIndex index, std::size_t limit) const;
    // What a folder takes by its own entry, its children not counted.
    Totals own(NodeIndex index) const;
    // The device of the measured folder (0 for an imported tree that named none).
    std::uint64_t device() const { return m_device; }
    bool imported() const { return m_summary.imported; }
    // The identity of a file with several names; nothing for any other node.
    const Link* link(NodeIndex index) const;
    // Text of a node's name (stray bytes of a name that is no valid UTF-8 as U+10FF80-U+10FFFF).
    std::string name_text(NodeIndex index) const;

    // Node ids on the wire carry the tree's number, so an id from an earlier tree is refused
    // rather than taken for a node of this one.
    std::uint64_t id_of(NodeIndex index) const { return (m_number << 32) | index; }
    std::optional<NodeIndex> index_of(std::uint64_t id) const;

    static constexpr unsigned block_shift = 14;
    static constexpr NodeIndex block_size = NodeIndex{1} << block_shift;
    static constexpr NodeIndex block_mask = block_size - 1;
    static constexpr std::size_t max_blocks = std::size_t{1} << (32 - block_shift);
    static constexpr unsigned text_shift = 17;
    static constexpr std::size_t text_block_chars = std::size_t{1} << text_shift;
    static constexpr std::size_t max_text_blocks = std::size_t{1} << (32 - text_shift);

  private:
    friend class Builder;
    friend class Assembler;
    friend class PartBuilder;
    friend std::unique_ptr<Tree> measure(const platform::FileSystem&, const Path&,
                                         const MeasureOptions&);
    friend void settle_links(Tree&, const std::vector<Link>&);
    Tree() = default;
    Char* record(TextIndex at) const {
        return m_text[at >> text_shift] + (at & (text_block_chars - 1));
    }
    void set_flag(NodeIndex index, std::uint8_t flag) {
        Char* r = record(node(index).record);
        r[0] = static_cast<Char>(static_cast<std::uint8_t>(r[0]) | flag);
    }
    void sort_children(NodeIndex index);
    // Unlinks a node from its folder and takes its totals off every folder above it; links a
    // node as a child of `folder` and adds its totals to it and every folder above.
    void detach(NodeIndex index);
    void attach(NodeIndex index, NodeIndex folder);
    // Adds `t` to (or takes it off) `folder` and every folder above it.
    void add_up(NodeIndex folder, const Totals& t, bool take_off);
    bool may_move(NodeIndex index, NodeIndex folder) const;
    // What a node weighs in the folders above it.
    Totals weight(NodeIndex index) const;
    void clear_flag(NodeIndex index, std::uint8_t flag) {
        Char* r = record(node(index).record);
        r[0] = static_cast<Char>(static_cast<std::uint8_t>(r[0]) & ~flag);
    }
    void summarise();
    // Room for node and text blocks, carved from runs of large pages.
    void* carve(std::size_t bytes);

    // An empty tree, its block tables ready.
    static std::unique_ptr<Tree> make(const Path& root);
    // The text of the path of a node below the root, for the wire ("" for an imported tree).
    std::string wire_path(const Path& path) const;

    std::uint64_t m_number = 0;
    std::uint64_t m_device = 0;
    Path m_root_path;
    std::vector<Link> m_links;  // by node
    Summary m_summary;
    std::size_t m_count = 0;
    // max_blocks slots, taken from the system zeroed: the slots never used cost no memory.
    Node** m_blocks = nullptr;
    // max_text_blocks slots, as m_blocks.
    Char** m_text = nullptr;
    std::size_t m_text_count = 0;
    std::vector<void*> m_runs;                          // runs of pages taken, to give back
    std::vector<std::pair<char*, std::size_t>> m_tails;  // room left at the end of runs
};

}  // namespace klarix::space
