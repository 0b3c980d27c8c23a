#include "duplicates/other_finds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/walk.hpp"
#include "support/command_call.hpp"
#include "support/scratch.hpp"

namespace klarix {
namespace {

namespace fs = std::filesystem;
using duplicates::OtherFindServices;
using test::Scratch;

// The real file system, except that folders of one name cannot be opened, as happens to a
// folder of another user's when the tests run as root (who may open anything).
class LockedFolders final : public platform::FileSystem {
  public:
    explicit LockedFolders(std::string locked) : m_locked(std::move(locked)) {}
    bool list(const platform::Path& folder,
              const std::function<void(const platform::Entry&)>& each) const override {
        return m_real->list(folder, each);
    }
    bool is_directory(const platform::Path& path) const override {
        return m_real->is_directory(path);
    }
    void walk(const platform::Path& root, platform::WalkVisitor& visitor) const override {
        Locking locking(m_locked, visitor);
        m_real->walk(root, locking);
    }
    void walk_inside(const platform::Path& folder, platform::WalkVisitor& visitor) const override {
        Locking locking(m_locked, visitor);
        m_real->walk_inside(folder, locking);
    }

  private:
    // Answers for the locked folder as the walk does for one it cannot open: told as failed,
    // never entered, never left.
    class Locking final : public platform::WalkVisitor {
      public:
        Locking(const std::string& locked, platform::WalkVisitor& inner)
            : m_locked(locked), m_inner(inner) {}
        platform::Descend entry(const platform::Path& folder,
                                const platform::Entry& entry) override {
            auto answer = m_inner.entry(folder, entry);
            if (entry.kind == platform::EntryKind::Folder && entry.name == m_locked) {
                platform::Entry unopened = entry;
                unopened.error = 13;  // EACCES
                m_inner.failed(folder, unopened);
                return platform::Descend::No;
            }
            return answer;
        }
        void left(const platform::Path& folder, const platform::Entry& entry) override {
            m_inner.left(folder, entry);
        }
        void failed(const platform::Path& folder, const platform::Entry& entry) override {
            m_inner.failed(folder, entry);
        }

      private:
        const std::string& m_locked;
        platform::WalkVisitor& m_inner;
    };

    std::string m_locked;
    std::unique_ptr<platform::FileSystem> m_real = platform::system_file_system();
};

std::vector<std::string> relative(const Scratch& scratch, std::vector<std::string> paths) {
    for (auto& p : paths) p = fs::path(p).lexically_relative(scratch.path()).string();
    return paths;
}

// One tree holding every shape at once, so that each is judged beside the others.
TEST(OtherFinds, TableOfShapes) {
    Scratch s;
    // Nested empty folders: only the topmost is listed.
    s.folder("nested/a/b/c");
    s.folder("nested/a/d");
    // A folder holding one empty folder and a file: the inner one is listed, not the outer.
    s.folder("mixed/empty");
    s.text("mixed/file.txt", "x");
    // A folder with only a hidden file is not empty.
    s.text("hidden/.keep", "x");
    // A folder with only an empty file is not empty; the file is listed.
    s.text("holds-empty-file/zero.txt", "");
    // Links: to nothing, to a link to nothing, a loop, to an existing file, to a link to it,
    // to an existing folder (never entered).
    s.folder("links");
    s.text("links/real.txt", "real");
    fs::create_symlink("missing-target", s / "links/to-missing");
    fs::create_symlink("to-missing", s / "links/to-link-to-missing");
    fs::create_symlink("loop-b", s / "links/loop-a");
    fs::create_symlink("loop-a", s / "links/loop-b");
    fs::create_symlink("real.txt", s / "links/to-real");
    fs::create_symlink("to-real", s / "links/to-link-to-real");
    fs::create_symlink(s / "nested", s / "links/to-folder");
    fs::create_symlink("../nowhere/x", s / "links/through-missing-folder");
    // A folder holding only a link (to an existing file) is not empty.
    s.folder("only-link");
    fs::create_symlink(s / "links/real.txt", s / "only-link/l");
    // An unreadable folder inside an otherwise empty one: neither is called empty.
    s.folder("unreadable-parent/locked/inside");
    // A left-out folder (a cache): not entered, and its parent not empty.
    s.folder("left/cache/empty");

    LockedFolders files("locked");
    OtherFindServices services;
    services.files = &files;
    services.left_out = {s / "left/cache"};
    auto finds = duplicates::find_other(s.path(), services);

    EXPECT_EQ(relative(s, finds.empty_folders),
              (std::vector<std::string>{"mixed/empty", "nested"}));
    EXPECT_EQ(relative(s, finds.empty_files),
              (std::vector<std::string>{"holds-empty-file/zero.txt"}));
    std::vector<std::string> broken;
    for (const auto& link : finds.broken_links) broken.push_back(link.path);
    EXPECT_EQ(
        relative(s, broken),
        (std::vector<std::string>{"links/loop-a", "links/loop-b", "links/through-missing-folder",
                                  "links/to-link-to-missing", "links/to-missing"}));
    ASSERT_FALSE(finds.broken_links.empty());
    EXPECT_EQ(finds.broken_links.back().target, "missing-target");
    EXPECT_EQ(finds.unreadable, 1u);
}

TEST(OtherFinds, EmptyRootListsNothingAndRelativeRootNothing) {
    Scratch s;
    s.folder("root");
    EXPECT_TRUE(duplicates::find_other(s / "root").empty_folders.empty());
    auto relative_root = duplicates::find_other("relative/folder");
    EXPECT_TRUE(relative_root.empty_folders.empty());
    EXPECT_TRUE(relative_root.empty_files.empty());
}

// The command: the record's members in order, a missing folder refused, and a move of each
// kind to the Trash through trash_paths (links as themselves) with its undo.
TEST(OtherFindsCommand, FindsMovesAndPutsBack) {
    Scratch home;
    Scratch s;
    s.folder("tree/empty/deeper");
    s.text("tree/zero", "");
    fs::create_symlink("gone", s / "tree/dead");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);

    // The home's own empty folders (Music is one the system keeps) are not offered; an
    // ordinary empty folder in the home is.
    home.text(".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    fs::create_directories(home / "Music");
    fs::create_directories(home / "old");
    auto in_home = test::call_command("find_other", Json{{"dir", home.path().string()}});
    ASSERT_TRUE(in_home.ok) << in_home.value.dump();
    EXPECT_EQ(in_home.value["empty_folders"], Json::array({(home / "old").string()}));

    auto missing = test::call_command("find_other", Json{{"dir", (s / "nope").string()}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, Json("No such folder: " + (s / "nope").string()));

    auto reply = test::call_command("find_other", Json{{"dir", (s / "tree").string()}});
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(
        test::member_names(reply.value),
        (std::vector<std::string>{"empty_folders", "empty_files", "broken_links", "unreadable",
                                  "not_listed"}));
    const std::vector<std::string> paths = {(s / "tree/empty").string(), (s / "tree/zero").string(),
                                            (s / "tree/dead").string()};
    EXPECT_EQ(reply.value["empty_folders"], Json::array({paths[0]}));
    EXPECT_EQ(reply.value["empty_files"], Json::array({paths[1]}));
    EXPECT_EQ(reply.value["broken_links"], Json::array({{{"path", paths[2]}, {"target", "gone"}}}));

    // Without `links`, a link is refused as before; with it, it goes as itself.
    auto refused = test::call_command("trash_paths", Json{{"paths", {paths[2]}}});
    ASSERT_TRUE(refused.ok) << refused.value.dump();
    EXPECT_EQ(refused.value["moved"], 0);
    auto moved = test::call_command("trash_paths", Json{{"paths", paths}, {"links", true}});
    ASSERT_TRUE(moved.ok) << moved.value.dump();
    EXPECT_EQ(moved.value["moved"], 3) << moved.value.dump();
    for (const auto& p : paths) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    auto in_trash = home / ".local/share/Trash/files";
    EXPECT_TRUE(fs::is_symlink(in_trash / "dead"));
    EXPECT_EQ(fs::read_symlink(in_trash / "dead"), fs::path("gone"));

    auto restored = test::call_command("restore_last_clean", Json::object());
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_EQ(restored.value["restored"], 3) << restored.value.dump();
    EXPECT_TRUE(fs::is_directory(s / "tree/empty/deeper"));
    EXPECT_TRUE(fs::is_regular_file(s / "tree/zero"));
    EXPECT_TRUE(fs::is_symlink(s / "tree/dead"));
    EXPECT_EQ(fs::read_symlink(s / "tree/dead"), fs::path("gone"));
}

}  // namespace
}  // namespace klarix

namespace klarix {
namespace {

// A tree of many finds lists as many of each kind as the limit allows and counts the rest.
TEST(OtherFinds, FindsPastTheLimitAreCountedNotListed) {
    Scratch s;
    for (int i = 0; i < 5; ++i) s.file("zero/f" + std::to_string(i), 0);
    for (int i = 0; i < 3; ++i) s.folder("hollow/d" + std::to_string(i));
    s.file("hollow/keep.txt", 1);
    OtherFindServices services;
    services.listed_limit = 2;
    auto finds = duplicates::find_other(s.path(), services);
    EXPECT_EQ(finds.empty_files.size(), 2u);
    EXPECT_EQ(finds.empty_folders.size(), 2u);
    EXPECT_EQ(finds.not_listed, 3u + 1u);
    EXPECT_EQ(Json(finds)["not_listed"], 4);
}

}  // namespace
}  // namespace klarix
