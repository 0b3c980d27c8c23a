/*
 * Turns a measured tree into ncdu's JSON export and builds a tree from such an export. Writing
 * walks the tree with its own stack and appends to one string. Reading passes the text through a
 * streaming parser whose events drive Reader; each finished info object becomes a node through
 * Assembler, which fills the tree's blocks directly. A folder's node first gets its own size and
 * receives its total when its list closes, after its children have been added up. The first error
 * stops the parse and is returned in place of a tree, and finish() must come last because it gives
 * the tree away.
 */
#include "space/ncdu.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "core/json.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "space/file_id_set.hpp"

namespace klarix::space {

namespace {

using Char = Path::value_type;

// The replace handler matters: by default dump() throws on text that is not valid UTF-8.
std::string quoted(const std::string& text) {
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Starts with a comma, so another member must already stand in the object, and the key goes out
// unescaped.
void member(std::string& out, const char* key, std::uint64_t value) {
    if (value == 0) return;  // as ncdu: a size of nothing is left out
    out += ",\"";
    out += key;
    out += "\":";
    out += std::to_string(value);
}

// ncdu's importer reads a size as a signed 64-bit number; a name as a string of bytes. A name
// that is not valid UTF-8 reaches the parser here with each stray byte as the code point
// U+10FF00 + byte, the way the rest of the application shows such names.
std::string with_stray_bytes_escaped(std::string_view text) {
    auto continuation = [&](std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    std::string out;
    out.reserve(text.size());
    // A byte that starts no valid sequence is escaped alone, and the next one is judged afresh. In
    // C3 41 the C3 lacks its continuation byte and is escaped, then 41 is copied as "A".
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        // Stray continuation bytes (80 to BF), C0, C1 and F5 to FF match no branch, keep length 0
        // and are escaped.
        if (c < 0x80)
            length = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) valid = continuation(at + i);
        if (valid && length >= 3) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            // Overlong forms, surrogates and code points past U+10FFFF are no valid UTF-8.
            if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
                (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
                valid = false;
        }
        if (valid) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        // U+10FF00 + c: F4 8F BC..BF, then the low six bits.
        const unsigned code = 0x10FF00u + c;
        // Byte E9 gives U+10FFE9, written as F4 8F BF A9.
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
        ++at;
    }
    return out;
}

}  // namespace

std::string ncdu_export(const Tree& tree, const ExportFacts& facts) {
    const NodeIndex root = *tree.index_of(tree.summary().root);
    // Where the listing could not tell how many names a file has, the names met stand for it.
    std::map<platform::FileId, std::uint32_t> names_met;
    // The count has to be complete before the first entry is written, since each name carries it:
    // a file met under three names gets an nlink of 3 at all of them.
    for (NodeIndex i = 0; i < tree.node_count(); ++i)
        if (const Link* l = tree.link(i); l != nullptr && l->links == 0 && tree.holds(i))
            ++names_met[l->id];

    std::string out = "[1,2,{\"progname\":" + quoted(facts.progname) +
                      ",\"progver\":" + quoted(facts.progver) +
                      ",\"timestamp\":" + std::to_string(facts.timestamp) + "},\n";
    auto info = [&](NodeIndex index) {
        const std::uint8_t flags = tree.flags(index);
        out += "{\"name\":";
        out += quoted(index == root ? tree.summary().path : tree.name_text(index));
        // Such a folder is written as a name and a reason only, without sizes or children.
        if ((flags & node_flag::other_volume) != 0) {
            out += ",\"excluded\":\"otherfs\"}";
            return;
        }
        const Totals own = tree.own(index);
        const bool counted_elsewhere = (flags & node_flag::counted_elsewhere) != 0;
        const Node& n = tree.node(index);
        // ncdu does the adding up itself, so a folder gets its own figures without its contents,
        // and each name of a hard-linked file its full size. For a name counted elsewhere that
        // size comes from the node rather than from own().
        member(out, "asize",
               (flags & node_flag::folder) != 0 || !counted_elsewhere ? own.bytes : n.bytes);
        member(
            out, "dsize",
            (flags & node_flag::folder) != 0 || !counted_elsewhere ? own.allocated : n.allocated);
        // Once is enough: an entry without a device takes that of the folder around it.
        if (index == root) member(out, "dev", tree.device());
        if (const Link* l = tree.link(index)) {
            member(out, "ino", l->id.inode);
            out += ",\"hlnkc\":true";
            member(out, "nlink", l->links != 0 ? l->links : names_met[l->id]);
        }
        if ((flags & node_flag::unreadable) != 0) out += ",\"read_error\":true";
        if ((flags & node_flag::not_regular) != 0) out += ",\"notreg\":true";
        out += '}';
    };

    // Folders on the way down, each with the child to write next: no recursion, so a tree
    // thousands of levels deep is written like any other.
    std::vector<std::pair<NodeIndex, NodeIndex>> open;
    // The root's list is the fourth element of the outer list, after the two versions and the
    // metadata; the last line written closes the outer one.
    out += '[';
    info(root);
    open.emplace_back(root, tree.node(root).first_child);
    while (!open.empty()) {
        // References into the top of the stack, valid only until the emplace_back below, which may
        // move it.
        auto& [folder, next] = open.back();
        if (next == no_node) {
            out += ']';
            open.pop_back();
            continue;
        }
        const NodeIndex child = next;
        // Moved on before the child is opened, so that the walk goes on with the sibling once the
        // child's list is closed.
        next = tree.node(child).next_sibling;
        const std::uint8_t flags = tree.flags(child);
        if ((flags & node_flag::folder) != 0 && (flags & node_flag::other_volume) == 0) {
            out += ",\n[";
            info(child);
            open.emplace_back(child, tree.node(child).first_child);
        } else {
            out += ",\n";
            info(child);
        }
    }
    out += "]\n";
    return out;
}

// Builds an imported tree one node after another, in the order of the file.
class Assembler {
  public:
    explicit Assembler(const Path& root) : m_tree(Tree::make(root)) {
        m_tree->m_summary.imported = true;
    }

    // The parent must have been added before. The first call makes node 0, which finish() takes
    // for the root.
    NodeIndex add(NodeIndex parent, std::uint8_t flags, const Path::string_type& name,
                  std::uint64_t bytes, std::uint64_t allocated) {
        Tree& t = *m_tree;
        // m_count is the room in all blocks so far and m_used the part filled, so equal numbers
        // mean that a new block is due. Running out of blocks is reported as bad_alloc, which
        // ncdu_import() turns into an error text.
        if (m_used == t.m_count) {
            const std::size_t block = t.m_count >> Tree::block_shift;
            if (block + 1 >= Tree::max_blocks) throw std::bad_alloc();
            t.m_blocks[block] = static_cast<Node*>(t.carve(sizeof(Node) * Tree::block_size));
            t.m_count += Tree::block_size;
        }
        const auto index = static_cast<NodeIndex>(m_used++);
        Node& n = *new (&t.node(index)) Node{};
        n.bytes = bytes;
        n.allocated = allocated;
        // A file counts as itself; a folder starts at 0 and gets its count when its list closes.
        n.files = (flags & node_flag::folder) != 0 ? 0 : 1;
        n.parent = parent;
        if (parent != no_node) {
            // Each child goes to the front, which needs no pointer to the last one. Children read
            // as a, b, c are therefore chained c, b, a.
            n.next_sibling = t.node(parent).first_child;
            t.node(parent).first_child = index;
        }
        n.record = record(flags, name);
        return index;
    }

    Tree& tree() { return *m_tree; }

    // The slots of the last block no item took become nodes taken out, so no id names them.
    std::unique_ptr<Tree> finish() {
        Tree& t = *m_tree;
        // One nameless record serves all the unused slots.
        const TextIndex unused = record(node_flag::removed, {});
        for (std::size_t i = m_used; i < t.m_count; ++i)
            new (&t.node(static_cast<NodeIndex>(i)))
                Node{0, 0, no_node, no_node, no_node, 0, 0, unused};
        std::sort(t.m_links.begin(), t.m_links.end(),
                  [](const Link& a, const Link& b) { return a.node < b.node; });
        // These totals are right only after the root's own list has been closed.
        const Node& r = t.node(0);
        Summary& s = t.m_summary;
        s.root = t.id_of(0);
        s.bytes = r.bytes;
        s.allocated = r.allocated;
        s.files = r.files;
        s.folders = r.folders;
        s.path = platform::path_text(t.m_root_path);
        return std::move(m_tree);
    }

    void set_device(std::uint64_t device) { m_tree->m_device = device; }

    void mark(NodeIndex index, std::uint8_t flag) { m_tree->set_flag(index, flag); }

    // A `links` of 0 stands for a number not known; the export then counts the names it meets.
    void add_link(NodeIndex node, platform::FileId id, std::uint32_t links) {
        m_tree->m_links.push_back({node, id, links});
    }

  private:
    TextIndex record(std::uint8_t flags, const Path::string_type& name) {
        Tree& t = *m_tree;
        // A record is the flags, the length and the name, without a terminator: "abc" takes 5
        // characters. It never spans two blocks; where too little room is left, the rest of the
        // block stays unused.
        const std::size_t needed = name.size() + 2;
        if (m_text_left < needed) {
            const std::size_t block = t.m_text_count;
            if (block + 1 >= Tree::max_text_blocks) throw std::bad_alloc();
            t.m_text[block] = static_cast<Char*>(t.carve(Tree::text_block_chars * sizeof(Char)));
            ++t.m_text_count;
            // An index holds the block number in its high bits and the offset within the block
            // below text_shift.
            m_text = static_cast<TextIndex>(block << Tree::text_shift);
            m_text_left = Tree::text_block_chars;
        }
        const TextIndex at = m_text;
        Char* r = t.record(at);
        r[0] = static_cast<Char>(flags);
        // The length has to fit one character, which is why longer names are refused before they
        // get here.
        r[1] = static_cast<Char>(name.size());
        for (std::size_t i = 0; i < name.size(); ++i) r[2 + i] = name[i];
        m_text += static_cast<TextIndex>(needed);
        m_text_left -= needed;
        return at;
    }

    std::unique_ptr<Tree> m_tree;
    std::size_t m_used = 0;
    TextIndex m_text = 0;
    std::size_t m_text_left = 0;
};

namespace {

// What one info object of the file said.
struct Info {
    std::optional<std::string> name;
    std::uint64_t asize = 0, dsize = 0, dev = 0, ino = 0, nlink = 0;
    // has_dev tells a device of 0 from no device given, in which case the folder's is used.
    bool has_dev = false, hlnkc = false, read_error = false, notreg = false;
    // Only its presence counts; the reason given is not looked at.
    std::optional<std::string> excluded;
};

// Reads the export as the parser meets it, building the tree as it goes: the file is never
// held as a document, and nothing it says decides more than what is shown.
class Reader final : public nlohmann::json_sax<Json> {
  public:
    explicit Reader(const ImportLimits& limits) : m_limits(limits) {}

    bool null() override { return scalar("null"); }
    bool boolean(bool value) override {
        if (in_info() && m_skip == 0) {
            if (m_key == "hlnkc")
                m_info.hlnkc = value;
            else if (m_key == "read_error")
                m_info.read_error = value;
            else if (m_key == "notreg")
                m_info.notreg = value;
            return true;
        }
        return scalar("true or false");
    }
    // A negative number is passed over in members that are not read: "mtime":-5 is accepted,
    // "asize":-5 is an error.
    bool number_integer(number_integer_t value) override {
        if (value < 0 && (m_skip > 0 || (in_info() && !counted_key()))) return true;
        if (value < 0) return number_error("is negative");
        return number_unsigned(static_cast<number_unsigned_t>(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (m_skip > 0) return true;
        if (m_frames.empty()) return fail("The file is not an ncdu export: it is not a list.");
        Frame& f = m_frames.back();
        // The outer list must read [1, minor, {metadata}, [folder]]. `elements` is the position
        // reached, so the same number means something else at each place.
        if (f.kind == Kind::Top) {
            const std::size_t at = f.elements++;
            if (at == 0 && value != 1)
                return fail("The file is an ncdu export of major version " + std::to_string(value) +
                            ", which Klarix cannot read (only 1).");
            if (at == 1 && value > 10000) return fail("The file's minor version is out of range.");
            if (at > 1)
                return fail(
                    "The file is not an ncdu export: a number stands where the folder should.");
            return true;
        }
        if (f.kind == Kind::Info) {
            if (value > max_item_size && (m_key == "asize" || m_key == "dsize"))
                return number_error("is larger than any file");
            if (m_key == "asize")
                m_info.asize = value;
            else if (m_key == "dsize")
                m_info.dsize = value;
            else if (m_key == "dev") {
                m_info.dev = value;
                m_info.has_dev = true;
            } else if (m_key == "ino")
                m_info.ino = value;
            else if (m_key == "nlink")
                m_info.nlink = value;
            return true;
        }
        return scalar("a number");
    }
    // Whole numbers too large for 64 bits arrive here as well, since the parser turns them into
    // floating point: an asize of 18446744073709551616 is refused, not rounded.
    bool number_float(number_float_t, const string_t&) override {
        if (m_skip > 0) return true;
        if (in_info() && !counted_key()) return true;
        return number_error("is not a whole number within range");
    }
    bool string(string_t& value) override {
        if (m_skip > 0) return true;
        if (in_info()) {
            if (m_key == "name")
                m_info.name = value;
            else if (m_key == "excluded")
                m_info.excluded = value;
            return true;
        }
        return scalar("a text");
    }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool start_object(std::size_t) override {
        // Counted even inside skipped values, because the matching end lowers the depth without
        // looking at m_skip.
        if (!deeper()) return false;
        if (m_skip > 0 || in_info()) {
            // m_skip counts the nesting of what is passed over; reading resumes when it is back at
            // 0.
            ++m_skip;  // an object inside an item (or the metadata): not ours to read
            return true;
        }
        if (m_frames.empty()) return fail("The file is not an ncdu export: it is not a list.");
        Frame& f = m_frames.back();
        if (f.kind == Kind::Top) {
            if (f.elements++ != 2)
                return fail("The file is not an ncdu export: its metadata is out of place.");
            // The metadata object is accepted at its place, but its contents are skipped.
            ++m_skip;
            return true;
        }
        // An item of a folder: the folder's own (first) or one of its files.
        m_info = {};
        // The first element of a folder's list describes the folder itself. This is settled before
        // the push_back, which may move the frame `f` refers to.
        const bool first = f.elements++ == 0;
        m_frames.push_back({Kind::Info, 0, first});
        return true;
    }
    bool key(string_t& value) override {
        // Keys inside skipped values must not replace the key of the item being read.
        if (m_skip == 0) m_key = value;
        return true;
    }
    bool end_object() override {
        --m_depth;
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        // Taken out before the frame is popped; item() then runs with the folder's frame on top
        // again.
        const bool folders_own = m_frames.back().first;
        m_frames.pop_back();
        return item(folders_own);
    }
    bool start_array(std::size_t) override {
        if (!deeper()) return false;
        if (m_skip > 0 || in_info()) {
            ++m_skip;
            return true;
        }
        if (m_frames.empty()) {
            m_frames.push_back({Kind::Top, 0, false});
            return true;
        }
        Frame& f = m_frames.back();
        if (f.kind == Kind::Top && f.elements++ != 3)
            return fail("The file is not an ncdu export: its folder is out of place.");
        if (f.kind == Kind::Folder) {
            if (f.elements++ == 0)
                return fail(
                    "The file is not an ncdu export: a folder starts with a folder, not its own "
                    "entry.");
        }
        // The frames here are the outer list and the folders already open, so max_depth levels
        // below the root are allowed. With a limit of 2, the root and two levels pass and a third
        // is refused.
        if (m_frames.size() > m_limits.max_depth + 1)
            return fail("The export nests folders deeper than " +
                        std::to_string(m_limits.max_depth) + " levels, which no disk holds.");
        m_frames.push_back({Kind::Folder, 0, false});
        return true;
    }
    bool end_array() override {
        --m_depth;
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        const Frame f = m_frames.back();
        m_frames.pop_back();
        if (f.kind == Kind::Top) {
            // Fewer than four elements means that the list ended before its folder.
            if (f.elements < 4) return fail("The file is not an ncdu export: it holds no folder.");
            m_done = true;
            return true;
        }
        if (f.elements == 0)
            return fail("The file is not an ncdu export: a folder without its own entry.");
        return close_folder();
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        if (m_error.empty()) {
            std::string what = e.what();
            if (auto cut = what.rfind(": "); cut != std::string::npos) what = what.substr(cut + 2);
            m_error =
                "The file is not valid JSON (at byte " + std::to_string(position) + "): " + what;
        }
        return false;
    }

    Imported result() {
        // Looked at first, because a parse that stopped halfway may have left part of a tree
        // behind.
        if (!m_error.empty()) return m_error;
        if (!m_done || !m_assembler)
            return std::string("The file is not an ncdu export: it holds no folder.");
        return m_assembler->finish();
    }

  private:
    enum class Kind { Top, Folder, Info };
    struct Frame {
        Kind kind;
        std::size_t elements;
        bool first;  // an info object that is its folder's own entry
    };
    // A folder being read: its node, its device, and the sums of what was read in it.
    struct Open {
        NodeIndex node;
        std::uint64_t dev;
        Totals sums;
        // Set when the folder's own entry is marked excluded: what is read inside is shown but
        // adds nothing to the folders above.
        bool excluded = false;
    };

    // The members read as whole numbers; any other (mtime, uid, mode) is only passed over.
    bool counted_key() const {
        return m_key == "asize" || m_key == "dsize" || m_key == "dev" || m_key == "ino" ||
               m_key == "nlink";
    }

    bool in_info() const { return !m_frames.empty() && m_frames.back().kind == Kind::Info; }

    bool deeper() {
        // Bounds every kind of nesting, not just folders. The info object of the deepest folder
        // allowed stands at max_depth + 3, which leaves five levels for values nested inside it.
        if (++m_depth > m_limits.max_depth + 8)
            return fail("The export nests deeper than " + std::to_string(m_limits.max_depth) +
                        " levels, which no disk holds.");
        return true;
    }

    // Returning false makes the parser stop. The first message is kept, as it is the one nearest
    // the cause.
    bool fail(std::string text) {
        if (m_error.empty()) m_error = std::move(text);
        return false;
    }

    bool scalar(const char* what) {
        // Inside an item, a value of a type that no member needs is passed over, not an error.
        if (m_skip > 0 || in_info()) return true;
        if (!m_frames.empty() && m_frames.back().kind == Kind::Top) {
            ++m_frames.back().elements;
            return fail(std::string("The file is not an ncdu export: ") + what +
                        " stands where its versions or folder should.");
        }
        return fail(std::string("The file is not an ncdu export: ") + what +
                    " stands in a folder, where only items can.");
    }

    bool number_error(const char* why) {
        if (m_skip > 0) return true;
        if (!in_info()) return scalar("a number");
        // item() counts an entry only when its object ends, so the one being read is m_items + 1.
        return fail("The value of “" + m_key + "” of item " + std::to_string(m_items + 1) + " " +
                    why + ".");
    }

    bool add_up(Totals& into, const Totals& more) {
        // Compares with the room left instead of adding first, since an unsigned sum would wrap
        // round unnoticed.
        if (into.bytes > UINT64_MAX - more.bytes || into.allocated > UINT64_MAX - more.allocated)
            return fail("The sizes in the export add up to more than can be counted.");
        into.bytes += more.bytes;
        into.allocated += more.allocated;
        into.files += more.files;
        into.folders += more.folders;
        return true;
    }

    // One info object read: the folder's own entry (a folder node) or a file of the folder.
    bool item(bool folders_own) {
        if (++m_items > m_limits.max_items)
            return fail("The export lists more than " + std::to_string(m_limits.max_items) +
                        " items.");
        const std::string where = "item " + std::to_string(m_items);
        if (!m_info.name || m_info.name->empty())
            return fail("The file is not an ncdu export: " + where + " has no name.");
        auto name = platform::path_from_text(*m_info.name);
        if (!name) return fail("The name of " + where + " holds a NUL character.");
        const Path::string_type& text = name->native();
        // The first folder entry read, while no folder is open yet, is the root.
        const bool root = folders_own && m_open.empty();
        // The root is exempt because its name is a whole path, which is not stored in a name
        // record.
        if (!root && text.size() > Tree::max_name)
            return fail("The name of " + where + " is longer than " +
                        std::to_string(Tree::max_name) + " characters.");
        const bool excluded = m_info.excluded.has_value();
        std::uint8_t flags = 0;
        if (folders_own) flags |= node_flag::folder;
        if (m_info.read_error && folders_own) flags |= node_flag::unreadable;
        if (m_info.notreg) flags |= node_flag::not_regular;
        // Replaces the flags gathered so far, whatever the reason for leaving the item out. The
        // export writes this pair of flags as an excluded entry, so the item goes out again
        // without sizes.
        if (excluded) flags = node_flag::folder | node_flag::other_volume;

        if (root) {
            // The root's name is the path that was measured: shown as its title only.
            m_assembler.emplace(*name);
            m_assembler->set_device(m_info.dev);
            const NodeIndex index = m_assembler->add(no_node, flags | node_flag::folder, {},
                                                     m_info.asize, m_info.dsize);
            // The sums start with the folder's own size, to which its contents are added.
            m_open.push_back({index, m_info.dev, {m_info.asize, m_info.dsize, 0, 0}, false});
            return true;
        }
        if (m_open.empty()) return fail("The file is not an ncdu export.");
        // A reference into m_open: it must not be used after the push_back below, which may move
        // the elements.
        Open& parent = m_open.back();
        const std::uint64_t dev = m_info.has_dev ? m_info.dev : parent.dev;
        if (folders_own) {
            const std::uint64_t size = excluded ? 0 : m_info.asize;
            const std::uint64_t taken = excluded ? 0 : m_info.dsize;
            const NodeIndex index = m_assembler->add(parent.node, flags, text, size, taken);
            m_open.push_back({index, dev, {size, taken, 0, 0}, excluded});
            return true;
        }
        if (excluded) {
            // Not added to the parent's sums, so it is missing from the number of files too.
            m_assembler->add(parent.node, flags, text, 0, 0);
            return true;
        }
        // ncdu counts a file with several names once per device and inode.
        bool counted = true;
        // The node keeps its full size even when it is not counted; only the sums leave it out.
        const NodeIndex index =
            m_assembler->add(parent.node, flags, text, m_info.asize, m_info.dsize);
        if (m_info.hlnkc) {
            const platform::FileId id{dev, m_info.ino};
            // The first name met carries the size. With two names for a file of 4096 bytes, the
            // folders' sums grow by 4096 once, while both names count as files.
            counted = m_linked.insert(id, index) == FileIdSet::absent;
            // Capped, not just cast: 4294967296 would become 0, which stands for a number not
            // known.
            m_assembler->add_link(
                index, id,
                static_cast<std::uint32_t>(std::min<std::uint64_t>(m_info.nlink, UINT32_MAX)));
            if (!counted) m_assembler->mark(index, node_flag::counted_elsewhere);
        }
        Totals more{0, 0, 1, 0};
        if (counted) more = {m_info.asize, m_info.dsize, 1, 0};
        return add_up(parent.sums, more);
    }

    bool close_folder() {
        // A copy, since the entry is popped before its sums are used.
        Open done = m_open.back();
        m_open.pop_back();
        Tree& tree = m_assembler->tree();
        Node& n = tree.node(done.node);
        // Returning here drops the sums of everything below, and the node keeps the zeros it was
        // added with.
        if (done.excluded) return true;  // shown, not counted, as ncdu does
        n.bytes = done.sums.bytes;
        n.allocated = done.sums.allocated;
        n.files = static_cast<std::uint32_t>(done.sums.files);
        n.folders = static_cast<std::uint32_t>(done.sums.folders);
        if (m_open.empty()) return true;
        Totals up = done.sums;
        // A folder is not part of its own count, so it adds itself for its parent: one with 2
        // folders inside passes up 3.
        up.folders += 1;
        return add_up(m_open.back().sums, up);
    }

    // Only a reference, so the limits must outlive the reader.
    const ImportLimits& m_limits;
    // Follows the lists and objects of the text. m_open follows the folders, and a folder enters
    // it only once its own entry has been read.
    std::vector<Frame> m_frames;
    std::vector<Open> m_open;
    // Empty until the root's entry is read, because the tree is made from the path given there.
    std::optional<Assembler> m_assembler;
    FileIdSet m_linked;
    Info m_info;
    std::string m_key;
    std::size_t m_skip = 0;
    std::size_t m_depth = 0;
    std::size_t m_items = 0;
    bool m_done = false;
    std::string m_error;
};

}  // namespace

Imported ncdu_import(std::string_view text, const ImportLimits& limits) {
    if (text.size() > limits.max_bytes)
        return "The file is larger than " + std::to_string(limits.max_bytes >> 20) +
               " MiB, more than a disk map is read from.";
    const std::string escaped = with_stray_bytes_escaped(text);
    Reader reader(limits);
    try {
        // The last argument demands that nothing follows the closing bracket. The returned bool is
        // not needed, since result() goes by the error text and by whether the outer list was
        // closed.
        Json::sax_parse(escaped, &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const std::bad_alloc&) {
        return std::string("The export is too large to be read into memory.");
    }
    return reader.result();
}

}  // namespace klarix::space
