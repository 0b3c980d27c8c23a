#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "duplicates/finder.hpp"
#include "support/command_call.hpp"
#include "platform/crypto.hpp"
#include "platform/system.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using duplicates::DuplicateGroup;
using duplicates::FinderServices;
using test::Scratch;
using test::utf8;

constexpr const char* sha256_of_abc =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string sha256_hex(std::string_view content) {
    platform::Sha256 sha;
    sha.update({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    std::string text;
    char digits[3];
    for (auto byte : sha.finish()) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// The path text the finder reports for `rel` below `root`: the root's text, then the names
// joined with the system's separator.
std::string reported(const fs::path& root, const std::string& rel) {
    const char separator = static_cast<char>(fs::path::preferred_separator);
    std::string text = utf8(root) + separator;
    for (char c : rel) text += c == '/' ? separator : c;
    return text;
}

// The real file system, each folder's entries put in a chosen order, so that the expected walk
// order can be written down.
class OrderedFiles final : public platform::FileSystem {
  public:
    enum class Order { ByName, ReverseName };
    explicit OrderedFiles(Order order) : m_order(order) {}

    bool list(const fs::path& folder,
              const std::function<void(const platform::Entry&)>& each) const override {
        std::vector<platform::Entry> entries;
        if (!listed(folder, entries)) return false;
        for (const auto& entry : entries) each(entry);
        return true;
    }
    bool is_directory(const fs::path& path) const override { return m_real->is_directory(path); }
    void walk(const fs::path& root, platform::WalkVisitor& visitor) const override {
        walk_folder(root, 0, visitor);
    }
    void walk_inside(const fs::path& folder, platform::WalkVisitor& visitor) const override {
        walk_folder(folder, 0, visitor);
    }

  private:
    bool listed(const fs::path& folder, std::vector<platform::Entry>& entries) const {
        if (!m_real->list(folder, [&](const platform::Entry& e) { entries.push_back(e); }))
            return false;
        std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
            return m_order == Order::ByName ? a.name < b.name : a.name > b.name;
        });
        return true;
    }
    void walk_folder(const fs::path& folder, std::uint32_t depth,
                     platform::WalkVisitor& visitor) const {
        std::vector<platform::Entry> entries;
        if (!listed(folder, entries)) return;
        for (auto& entry : entries) {
            entry.depth = depth;
            auto answer = visitor.entry(folder, entry);
            if (entry.kind != platform::EntryKind::Folder || entry.reparse ||
                answer == platform::Descend::No)
                continue;
            walk_folder(folder / entry.name, depth + 1, visitor);
            visitor.left(folder, entry);
        }
    }

    Order m_order;
    std::unique_ptr<platform::FileSystem> m_real = platform::system_file_system();
};

const OrderedFiles by_name(OrderedFiles::Order::ByName);
const OrderedFiles reverse_name(OrderedFiles::Order::ReverseName);

// Listings put in name order.
FinderServices name_ordered(FinderServices services = {}) {
    services.files = &by_name;
    return services;
}

// Refuses to open files named "locked", as a file held open without sharing would.
FinderServices with_locked_files(FinderServices services) {
    services.open_for_reading = [](const fs::path& path) -> platform::OsResult<platform::File> {
        if (path.filename() == "locked") return platform::OsError::system(32);
        return platform::File::open_for_reading(path);
    };
    return services;
}

struct Expected {
    std::string hash;
    std::uint64_t size;
    std::vector<std::string> files;  // relative to the searched folder, '/'-separated
};

struct Case {
    const char* name;
    // Builds the tree below `root`; returns false when this system cannot make it (no
    // symbolic links from here, say).
    std::function<bool(const Scratch&, const fs::path& root)> make;
    std::vector<Expected> groups;
    // What is searched, relative to `root` ("" = root itself).
    std::string searched = "";
    bool locked_files = false;
};

TEST(DuplicateFinder, EdgeCases) {
    const Case cases[] = {
        {"empty folder",
         [](const Scratch&, const fs::path& root) {
             fs::create_directories(root);
             return true;
         },
         {}},
        {"missing folder", [](const Scratch&, const fs::path&) { return true; }, {}},
        {"path of a single file",
         [](const Scratch& s, const fs::path& root) {
             s.text(root / "only.txt", "abc");
             return true;
         },
         {},
         "only.txt"},
        {"two identical files, one deeper",
         [](const Scratch& s, const fs::path& root) {
             s.text(root / "a.txt", "abc");
             s.text(root / "sub/deeper/b.txt", "abc");
             s.text(root / "other.txt", "abd");  // same size, other content
             return true;
         },
         {{sha256_of_abc, 3, {"a.txt", "sub/deeper/b.txt"}}}},
        {"two empty files",
         [](const Scratch& s, const fs::path& root) {
             s.text(root / "e1", "");
             s.text(root / "e2", "");
             return true;
         },
         {}},
        {"three of one size, one pair",
         [](const Scratch& s, const fs::path& root) {
             s.text(root / "x1", "same-size-A");
             s.text(root / "x2", "same-size-B");
             s.text(root / "x3", "same-size-A");
             return true;
         },
         {{sha256_hex("same-size-A"), 11, {"x1", "x3"}}}},
        {"four of one size, two pairs",
         [](const Scratch& s, const fs::path& root) {
             s.text(root / "p1", "pair-one");
             s.text(root / "p2", "pair-two");
             s.text(root / "p3", "pair-two");
             s.text(root / "p4", "pair-one");
             return true;
         },
         {{sha256_hex("pair-one"), 8, {"p1", "p4"}}, {sha256_hex("pair-two"), 8, {"p2", "p3"}}}},
        {"largest size first",
         [](const Scratch& s, const fs::path& root) {
             s.text(root / "a-small", "abc");
             s.text(root / "b-small", "abc");
             s.text(root / "c-large", "abcde");
             s.text(root / "d-large", "abcde");
             return true;
         },
         {{sha256_hex("abcde"), 5, {"c-large", "d-large"}},
          {sha256_of_abc, 3, {"a-small", "b-small"}}}},
        {"a file and a symbolic link to it",
         [](const Scratch& s, const fs::path& root) {
             s.text(root / "a.txt", "abc");
             std::error_code error;
             fs::create_symlink(root / "a.txt", root / "link.txt", error);
             return !error && fs::is_symlink(root / "link.txt");
         },
         {}},
        {"a file that cannot be opened",
         [](const Scratch& s, const fs::path& root) {
             s.text(root / "a", "abc");
             s.text(root / "locked", "abc");
             s.text(root / "m1", "big-content");
             s.text(root / "m2/locked", "big-content");
             s.text(root / "m3", "big-content");
             return true;
         },
         {{sha256_hex("big-content"), 11, {"m1", "m3"}}},
         "",
         true},
        {"files larger than the first block",
         [](const Scratch& s, const fs::path& root) {
             // Equal first blocks, different ends; and an equal pair of the same size.
             std::string base(duplicates::first_block_size * 3 + 17, 'q');
             s.text(root / "big1", base);
             s.text(root / "big2", base.substr(0, base.size() - 1) + "r");
             s.text(root / "big3", base);
             return true;
         },
         {{sha256_hex(std::string(duplicates::first_block_size * 3 + 17, 'q')),
           duplicates::first_block_size * 3 + 17,
           {"big1", "big3"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch scratch;
        const fs::path root = scratch / "tree";
        if (!c.make(scratch, root)) {
            std::cout << "[ note ] case \"" << c.name << "\" cannot be built here; not run\n";
            continue;
        }
        FinderServices services = name_ordered();
        if (c.locked_files) services = with_locked_files(services);
        fs::path searched = c.searched.empty() ? root : root / c.searched;
        auto groups = duplicates::find_duplicates(searched, services);

        ASSERT_EQ(groups.size(), c.groups.size());
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].hash, c.groups[g].hash);
            EXPECT_EQ(groups[g].size, c.groups[g].size);
            std::vector<std::string> files;
            for (const auto& rel : c.groups[g].files) files.push_back(reported(root, rel));
            EXPECT_EQ(groups[g].files, files);
        }
    }
}

TEST(DuplicateFinder, KeepsTheListingOrderOfTheWalk) {
    Scratch scratch;
    const fs::path root = scratch / "tree";
    scratch.text(root / "a", "twin");
    scratch.text(root / "m/z", "twin");
    scratch.text(root / "m/a", "twin");
    scratch.text(root / "z", "twin");
    // Reverse name order: the walk must follow the listing, and enter "m" where it is met.
    FinderServices services;
    services.files = &reverse_name;
    auto groups = duplicates::find_duplicates(root, services);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].files,
              (std::vector<std::string>{reported(root, "z"), reported(root, "m/z"),
                                        reported(root, "m/a"), reported(root, "a")}));
}

// Caches and the Trash met below the searched folder are not entered; searched themselves, they
// are searched like any folder.
TEST(DuplicateFinder, LeftOutFoldersAreNotEnteredBelowTheSearch) {
    Scratch scratch;
    const fs::path home = scratch / "home";
    scratch.text(home / "Pictures/a.jpg", "photo");
    scratch.text(home / "Backup/a.jpg", "photo");
    scratch.text(home / ".cache/mesa_shader_cache/0/blob", "photo");
    scratch.text(home / ".cache/mesa_shader_cache/1/blob", "shd");
    scratch.text(home / ".cache/mesa_shader_cache/2/blob", "shd");
    scratch.text(home / ".local/share/Trash/files/a.jpg", "photo");
    // A folder named like a cache elsewhere is an ordinary folder.
    scratch.text(home / "Pictures/.cache/b.jpg", "photo");

    FinderServices services = name_ordered();
    // Spelt with a trailing separator, as a configured folder may be.
    services.left_out = {fs::path(utf8(home / ".cache") + static_cast<char>(fs::path::preferred_separator)),
                         home / ".local/share/Trash"};
    auto groups = duplicates::find_duplicates(home, services);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].files,
              (std::vector<std::string>{reported(home, "Backup/a.jpg"),
                                        reported(home, "Pictures/.cache/b.jpg"),
                                        reported(home, "Pictures/a.jpg")}));

    auto inside = duplicates::find_duplicates(home / ".cache", services);
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ(inside[0].files.size(), 2u);

    // Asked for, they are searched like the rest.
    auto all = duplicates::find_duplicates(home, name_ordered());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].files.size(), 5u);
}

TEST(DuplicateFinder, TheCachesAndTheTrashOfEachSystemAreLeftOut) {
    platform::UserFolders folders;
    folders.local_app_data = "/h/.cache";
    folders.data_home = "/h/.local/share";
    folders.temp = "/tmp";
    folders.never_cleaned = {"/h/.config/klarix"};
    EXPECT_EQ(duplicates::caches_and_trash(folders, platform::FolderLayout::Freedesktop),
              (std::vector<fs::path>{"/h/.cache", "/h/.local/share/Trash", "/h/.config/klarix"}));
    // On Windows the local application data holds programs' own data, not only caches: only
    // the temporary folder and the Recycle Bin go.
    folders.local_app_data = "C:/Users/h/AppData/Local";
    folders.data_home.reset();
    folders.temp = "C:/Users/h/AppData/Local/Temp/";
    folders.never_cleaned = {"C:/$Recycle.Bin"};
    EXPECT_EQ(duplicates::caches_and_trash(folders, platform::FolderLayout::Windows),
              (std::vector<fs::path>{"C:/Users/h/AppData/Local/Temp/", "C:/$Recycle.Bin"}));
}

TEST(DuplicateFinder, AFolderTextEndingInASeparatorGetsNoSecondOne) {
    Scratch scratch;
    scratch.text("tree/a", "abc");
    scratch.text("tree/b", "abc");
    std::string with_separator =
        utf8(scratch / "tree") + static_cast<char>(fs::path::preferred_separator);
    auto groups =
        duplicates::find_duplicates(*platform::path_from_text(with_separator), name_ordered());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].files,
              (std::vector<std::string>{with_separator + "a", with_separator + "b"}));
}

TEST(DuplicateFinder, HardLinksOfOneFileAreOneFile) {
    Scratch scratch;
    const fs::path root = scratch / "tree";
    scratch.text(root / "a", "linked content");
    std::error_code error;
    fs::create_hard_link(root / "a", root / "b", error);
    ASSERT_FALSE(error) << error.message();
    // Both names reach one file (the standard library's link count is always 1 on Windows).
    auto a = platform::File::open_for_reading(root / "a");
    auto b = platform::File::open_for_reading(root / "b");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->identity() && b->identity());
    ASSERT_EQ(*a->identity(), *b->identity());

    // Two names of one file: nothing to free, no group.
    EXPECT_TRUE(duplicates::find_duplicates(root, name_ordered()).empty());

    // With a real copy, the group holds the first name met and the copy.
    scratch.text(root / "c", "linked content");
    auto groups = duplicates::find_duplicates(root, name_ordered());
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].files,
              (std::vector<std::string>{reported(root, "a"), reported(root, "c")}));
}

// The fixture holds a folder and a symbolic link to it (made by the host, so that Wine shows it
// too, as a folder carrying the reparse attribute). Entering the link would report the folder's
// file twice.
TEST(DuplicateFinder, LinksToFoldersAreNotEntered) {
    fs::path fixture = fs::path(KLARIX_TEST_FIXTURES) / "machine" / "linked_tree";
    if (platform::platform_name() == std::string("windows"))
        fixture = fs::path("Z:" + fixture.string());
    ASSERT_TRUE(fs::is_directory(fixture / "real"));
    auto listing = platform::list_folder(fixture);
    ASSERT_TRUE(listing.has_value());
    auto link = std::find_if(listing->begin(), listing->end(), [](const auto& item) {
        return item.name == fs::path("link").native();
    });
    ASSERT_NE(link, listing->end());
    EXPECT_EQ(link->kind, platform::ItemKind::Link);

    EXPECT_TRUE(duplicates::find_duplicates(fixture).empty());
    // The folder named itself through the link is followed.
    EXPECT_TRUE(duplicates::find_duplicates(fixture / "link").empty());
    EXPECT_EQ(platform::list_folder(fixture / "link")->size(), 1u);
}

TEST(DuplicateFinder, WorkersAndFirstBlockSizeNeverChangeTheAnswer) {
    Scratch scratch;
    const fs::path root = scratch / "tree";
    // Many sets of many sizes, some larger than the first block.
    for (int i = 0; i < 60; ++i) {
        std::string content(static_cast<std::size_t>(1 + i * 2500),
                            static_cast<char>('a' + i % 26));
        scratch.text(root / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i) + "-1"),
                     content);
        scratch.text(root / ("e" + std::to_string(i % 5)) / ("f" + std::to_string(i) + "-2"),
                     content);
        content.back() = '!';
        scratch.text(root / ("g" + std::to_string(i)), content);  // decoy of the same size
    }
    FinderServices one = name_ordered();
    one.workers = 1;
    FinderServices four = name_ordered();
    four.workers = 4;
    // The first block only decides which files are read whole: its size never changes the sets.
    FinderServices tiny_block = four;
    tiny_block.first_block = 1;
    FinderServices whole_block = four;
    whole_block.first_block = duplicates::read_buffer_size;
    auto single = duplicates::find_duplicates(root, one);
    ASSERT_EQ(single.size(), 60u);
    for (const auto& services : {four, tiny_block, whole_block}) {
        EXPECT_EQ(Json(duplicates::find_duplicates(root, services)), Json(single));
    }
    for (std::size_t g = 0; g < single.size(); ++g) {
        EXPECT_EQ(single[g].files.size(), 2u);
        if (g > 0) {
            EXPECT_GE(single[g - 1].size, single[g].size);
        }
    }
}

// Folders handed to other workers are found in parts; the parts are put back in the order of
// one sequential walk, so the groups and the order of their files do not change.
TEST(DuplicateFinder, FoldersWalkedInPartsKeepTheWalkOrder) {
    Scratch scratch;
    const fs::path root = scratch / "tree";
    for (int i = 0; i < 12; ++i) {
        const std::string twin = "content-" + std::to_string(i % 4);
        fs::path folder = root;
        for (int depth = 0; depth <= i % 5; ++depth)
            folder /= "f" + std::to_string((i + depth) % 3);
        scratch.text(folder / ("x" + std::to_string(i)), twin);
        scratch.text(root / ("y" + std::to_string(i % 6)) / ("w" + std::to_string(i)), twin);
    }
    FinderServices sequential;
    sequential.workers = 1;
    const auto expected = duplicates::find_duplicates(root, sequential);
    ASSERT_EQ(expected.size(), 4u);
    for (std::size_t workers : {2, 4}) {
        FinderServices shared;
        shared.workers = workers;
        shared.split_every_folder = true;
        EXPECT_EQ(Json(duplicates::find_duplicates(root, shared)), Json(expected)) << workers;
    }
}

// Hard links among many files of one size: each file counts once, by the first name the walk
// met, however the names of several files are interleaved.
TEST(DuplicateFinder, HardLinksAmongManyFilesOfOneSize) {
    struct Case {
        const char* what;
        // Names in walk order; "=" links a name to an earlier one ("b=a"), otherwise a file of
        // the given content.
        std::vector<std::pair<std::string, std::string>> names;
        std::vector<std::vector<std::string>> groups;
    } cases[] = {
        {"all names of one file", {{"a", "11"}, {"b", "=a"}, {"c", "=a"}}, {}},
        {"links interleaved with copies",
         {{"a", "11"}, {"b", "=a"}, {"c", "11"}, {"d", "=c"}, {"e", "=a"}, {"f", "11"}},
         {{"a", "c", "f"}}},
        {"two files, two links each",
         {{"a", "11"}, {"b", "22"}, {"c", "=b"}, {"d", "=a"}, {"e", "22"}},
         {{"b", "e"}}},
    };
    for (const auto& c : cases) {
        Scratch scratch;
        const fs::path root = scratch / "tree";
        fs::create_directories(root);
        bool made = true;
        for (const auto& [name, content] : c.names) {
            if (content.starts_with("=")) {
                std::error_code error;
                fs::create_hard_link(root / content.substr(1), root / name, error);
                made = made && !error;
            } else {
                scratch.text(root / name, content);
            }
        }
        ASSERT_TRUE(made) << c.what;
        auto groups = duplicates::find_duplicates(root, name_ordered());
        ASSERT_EQ(groups.size(), c.groups.size()) << c.what;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::vector<std::string> files;
            for (const auto& name : c.groups[g]) files.push_back(reported(root, name));
            EXPECT_EQ(groups[g].files, files) << c.what;
        }
    }
}

TEST(DuplicateFinder, CommandRepliesWithTheGroups) {
    Scratch scratch;
    scratch.text("tree/a.txt", "abc");
    scratch.text("tree/b.txt", "abc");
    auto reply = test::call_command("find_duplicates", {{"dir", utf8(scratch / "tree")}});
    ASSERT_TRUE(reply.ok) << reply.value;
    ASSERT_TRUE(reply.value.is_array());
    ASSERT_EQ(reply.value.size(), 1u);
    const Json& group = reply.value[0];
    EXPECT_EQ(test::member_names(group),
              (std::vector<std::string>{"hash", "size", "files", "modified", "original"}));
    EXPECT_EQ(group["hash"], sha256_of_abc);
    EXPECT_EQ(group["size"], 3);
    EXPECT_EQ(group["files"].size(), 2u);

    // A folder that is not there is said to be missing, not reported as holding no duplicates.
    auto missing = test::call_command("find_duplicates", {{"dir", utf8(scratch / "nothing")}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "No such folder: " + utf8(scratch / "nothing"));

    auto no_dir = test::call_command("find_duplicates", Json::object());
    EXPECT_FALSE(no_dir.ok);
    EXPECT_EQ(no_dir.value,
              "invalid args `dir` for command `find_duplicates`: command "
              "find_duplicates missing required key dir");
}

// Texts that name no folder by themselves: each would make the system search a folder the user
// never chose (the process's current folder, or the part before a U+0000, which on Windows is
// the searched folder's own parent and a walk without end). Each finds nothing.
TEST(DuplicateFinder, ATextThatNamesNoFolderByItselfFindsNothing) {
    Scratch scratch;
    scratch.text("tree/a.txt", "abc");
    scratch.text("tree/b.txt", "abc");
    const std::string tree = utf8(scratch / "tree");
    std::vector<std::string> texts = {tree + std::string(1, '\0'),
                                      tree + std::string("\0/elsewhere", 11), "tree",
                                      utf8(fs::path(".") / "tree")};
    // Windows: relative to the drive's current folder, or to the current drive's root.
    if (scratch.path().has_root_name()) {
        texts.push_back(utf8(scratch.path().root_name() / "tree"));
        texts.push_back(utf8(scratch.path().root_directory() / scratch.path().relative_path() /
                             "tree"));
    }
    const fs::path before = fs::current_path();
    fs::current_path(scratch.path());
    std::vector<Json> replies;
    for (const auto& text : texts)
        replies.push_back(test::call_command("find_duplicates", {{"dir", text}}).value);
    fs::current_path(before);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(replies[i], Json::array()) << "case " << i;
    // The same folder, named in full, has its pair.
    EXPECT_EQ(test::call_command("find_duplicates", {{"dir", tree}}).value.size(), 1u);
}

// Sets a file's last-write time to `seconds` after 1970-01-01 UTC.
void written_at(const fs::path& file, std::int64_t seconds) {
    using namespace std::chrono;
    auto when = system_clock::time_point(duration_cast<system_clock::duration>(
        std::chrono::seconds(seconds)));
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(when));
}

TEST(DuplicateFinder, ReportsWhenEachCopyWasWritten) {
    Scratch scratch;
    const std::int64_t times[] = {1600000000, 1500000000, 1700000000};
    const char* names[] = {"tree/a.txt", "tree/b.txt", "tree/c.txt"};
    for (int i = 0; i < 3; ++i) written_at(scratch.text(names[i], "same"), times[i]);
    FinderServices services;
    services.workers = 1;
    auto groups = duplicates::find_duplicates(scratch / "tree", services);
    ASSERT_EQ(groups.size(), 1u);
    const auto& group = groups[0];
    ASSERT_EQ(group.files.size(), 3u);
    ASSERT_EQ(group.modified.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Whichever order the walk met them in, each time stands beside its own file.
        auto at = std::find(std::begin(names), std::end(names),
                            std::string("tree/") + fs::path(group.files[i]).filename().string()) -
                  std::begin(names);
        ASSERT_LT(at, 3);
        EXPECT_EQ(group.modified[i], times[at] * 1000) << group.files[i];
    }
}

// Many small sets and one larger file read whole: the counts the search reports grow and end
// at what it did.
TEST(DuplicateFinder, ReportsItsProgressAndEndsWithTheTotals) {
    Scratch scratch;
    constexpr int pairs = 40;
    for (int i = 0; i < pairs; ++i) {
        std::string content = "content " + std::to_string(i);
        scratch.text("tree/" + std::to_string(i) + "-a.txt", content);
        scratch.text("tree/deeper/" + std::to_string(i) + "-b.txt", content);
    }
    scratch.text("tree/lonely.txt", "no twin at all, and a length of its own");
    scratch.file("tree/big-1.bin", 3 * duplicates::first_block_size, 'q');
    scratch.file("tree/big-2.bin", 3 * duplicates::first_block_size, 'q');
    std::vector<duplicates::SearchProgress> reports;
    std::mutex lock;
    FinderServices services;
    services.progress = [&](const duplicates::SearchProgress& p) {
        std::lock_guard guard(lock);
        reports.push_back(p);
    };
    auto groups = duplicates::find_duplicates(scratch / "tree", services);
    EXPECT_EQ(groups.size(), pairs + 1u);
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].files_seen, reports[i - 1].files_seen);
        EXPECT_GE(reports[i].files_hashed, reports[i - 1].files_hashed);
        EXPECT_GE(reports[i].bytes_hashed, reports[i - 1].bytes_hashed);
    }
    const auto& last = reports.back();
    EXPECT_EQ(last.files_seen, 2u * pairs + 3u);
    // Every file of a shared size is read once at its start; the two large ones once more whole.
    std::uint64_t first_bytes = 0;
    for (int i = 0; i < pairs; ++i) first_bytes += 2 * ("content " + std::to_string(i)).size();
    std::uint64_t big_first = 2 * duplicates::first_block_size;
    std::uint64_t big_whole = 2 * 3 * duplicates::first_block_size;
    // Sizes held by one file ("lonely") are never read; sizes of the pairs may coincide, which
    // reads them all the same.
    EXPECT_EQ(last.files_hashed, 2u * pairs + 2u + 2u);
    EXPECT_EQ(last.bytes_hashed, first_bytes + big_first + big_whole);
    EXPECT_EQ(Json(last).dump(), "{\"files_seen\":" + std::to_string(last.files_seen) +
                                     ",\"files_hashed\":" + std::to_string(last.files_hashed) +
                                     ",\"bytes_hashed\":" + std::to_string(last.bytes_hashed) +
                                     ",\"files_remembered\":0,\"paused\":false}");
}

TEST(DuplicateFinder, AStoppedSearchReadsNoFurther) {
    Scratch scratch;
    for (int i = 0; i < 30; ++i) {
        std::string content = "copy " + std::to_string(i);
        scratch.text("tree/" + std::to_string(i) + "-a.txt", content);
        scratch.text("tree/" + std::to_string(i) + "-b.txt", content);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    FinderServices services;
    services.workers = 1;
    services.cancel = &stop;
    // The search is stopped as it opens its third file.
    services.open_for_reading = [&](const fs::path& path) {
        if (++opened == 3) stop = true;
        return platform::File::open_for_reading(path);
    };
    duplicates::SearchProgress last;
    services.progress = [&](const duplicates::SearchProgress& p) { last = p; };
    auto groups = duplicates::find_duplicates(scratch / "tree", services);
    EXPECT_EQ(opened.load(), 3);
    EXPECT_LE(last.files_hashed, 3u);
    EXPECT_LT(groups.size(), 30u);

    // The command says so rather than passing a partial answer off as the whole one; a stop
    // request with no search going on changes nothing.
    auto idle = test::call_command("duplicates_cancel", Json::object());
    EXPECT_TRUE(idle.ok);
    EXPECT_EQ(idle.value, nullptr);
    auto after = test::call_command("find_duplicates", {{"dir", utf8(scratch / "tree")}});
    ASSERT_TRUE(after.ok) << after.value;
    EXPECT_EQ(after.value.size(), 30u);
}

}  // namespace
}  // namespace klarix
