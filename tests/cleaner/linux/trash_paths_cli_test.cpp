// trash_paths, restore_last_clean and open_path as the page calls them, in a scratch home with
// its own Trash and settings folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "cleaner/cleaner_support.hpp"
#include "cli/cli.hpp"
#include "core/json.hpp"

#include "cleaner/linux/environment_guard.hpp"

namespace klarix {
namespace {

using namespace klarix::test;

// One in-process run of the command line, from arguments to parsed output. A status of 0 comes
// with the command's result and 1 with an error string, so the tests below check the status before
// they look inside the value.
struct Call {
    int status;
    Json value;
};

// The arguments travel as one JSON text, and standard output is parsed whole, so an error message
// must be printed as JSON too. What goes to standard error is captured but not looked at.
Call call(const std::string& command, const Json& args) {
    std::istringstream in;
    std::ostringstream out, err;
    int status = cli::run({command, args.dump()}, in, out, err);
    return {status, Json::parse(out.str())};
}

// Counts direct children only, so a trashed folder is one entry however many files it holds. The
// iterator throws when the folder is missing, so a count of 0 also shows that the folder is still
// there.
std::size_t entries_in(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

TEST(TrashPathsLinux, MovedFilesAndFoldersComeBackWithUndo) {
    Scratch s;
    EnvironmentGuard env;
    point_home_at(env, s);
    fs::path photo = s.text("home/pics/a.jpg", "alpha");
    fs::path twin = s.text("home/pics/b.jpg", "alpha");
    fs::path project = s.folder("home/old project");
    s.text("home/old project/notes.txt", "notes");
    s.text("home/old project/src/main.c", "int main;");

    // Both copies of one file: refused whole, nothing moved.
    Json both = {{"paths", {utf8(photo), utf8(twin)}},
                 {"keepOneOf", Json::array({Json::array({utf8(photo), utf8(twin)})})}};
    // Each inner list of `keepOneOf` is a group of copies. Here both members of the only group are
    // also in `paths`, so no copy would be left.
    auto refused = call("trash_paths", both);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.value.get<std::string>().starts_with("Every copy of a file would go"));
    EXPECT_TRUE(fs::exists(photo));
    auto badly = call("trash_paths", {{"paths", {utf8(photo)}}, {"keepOneOf", {"x"}}});
    EXPECT_EQ(badly.status, 1);
    EXPECT_EQ(badly.value,
              "invalid args `keepOneOf` for command `trash_paths`: type must be an array of "
              "arrays of strings");

    // The same group passes now because the twin is not in `paths`. `Json::array` is spelled out
    // because bare braces around one pair of strings would build an object, with the first string
    // as its key.
    Json args = {{"paths", {utf8(photo), utf8(project)}},
                 {"keepOneOf", Json::array({Json::array({utf8(photo), utf8(twin)})})}};
    auto moved = call("trash_paths", args);
    ASSERT_EQ(moved.status, 0) << moved.value;
    // A folder counts as one item here, but its bytes are those of the files inside: "alpha" 5,
    // "notes" 5 and "int main;" 9, together 19.
    EXPECT_EQ(moved.value["moved"], 2);
    EXPECT_EQ(moved.value["bytes"], 5 + 5 + 9);
    EXPECT_EQ(moved.value["failed"], Json::array());
    EXPECT_FALSE(fs::exists(photo));
    EXPECT_FALSE(fs::exists(project));
    // The shared Trash of the scratch home holds both, each with its record.
    EXPECT_EQ(entries_in(s / "data" / "Trash" / "files"), 2u);
    EXPECT_EQ(entries_in(s / "data" / "Trash" / "info"), 2u);
    EXPECT_TRUE(fs::exists(s / "config" / "klarix" / "last-clean.json"));

    // No paths are passed: the undo has to find what to put back from the record checked just
    // above.
    auto undone = call("restore_last_clean", Json::object());
    ASSERT_EQ(undone.status, 0) << undone.value;
    EXPECT_EQ(undone.value["restored"], 2);
    EXPECT_EQ(read_all(photo), "alpha");
    EXPECT_EQ(read_all(project / "notes.txt"), "notes");
    EXPECT_EQ(read_all(project / "src" / "main.c"), "int main;");
    EXPECT_EQ(entries_in(s / "data" / "Trash" / "files"), 0u);
    EXPECT_EQ(entries_in(s / "data" / "Trash" / "info"), 0u);
}

TEST(TrashPathsLinux, LinksAreNotMovedAndNotFollowed) {
    Scratch s;
    EnvironmentGuard env;
    point_home_at(env, s);
    fs::path target = s.text("home/real/file.txt", "kept");
    fs::create_symlink(target, s / "home" / "link.txt");
    fs::create_directory_symlink(s / "home" / "real", s / "home" / "folder-link");
    auto result = call("trash_paths", {{"paths",
                                        {utf8(s / "home" / "link.txt"),
                                         utf8(s / "home" / "folder-link")}}});
    ASSERT_EQ(result.status, 0) << result.value;
    // Items passed over do not fail the command: the status is 0 even though nothing moved.
    EXPECT_EQ(result.value["moved"], 0);
    EXPECT_EQ(result.value["skipped"]["changed"], 2);
    EXPECT_EQ(result.value["failed"][0]["reason"],
              "A link is not moved: only files and folders are.");
    EXPECT_EQ(read_all(target), "kept");
    EXPECT_TRUE(fs::is_symlink(s / "home" / "link.txt"));
    // Links on the way are seen through: the home folder named through a link is refused...
    fs::create_directory_symlink(s.path(), s / "tmp" / "up");
    // `tmp/up` leads to the scratch root, so this path is the home folder itself. Its last part is
    // a real folder, so the refusal of links above does not apply.
    auto home = call("trash_paths", {{"paths", {utf8(s / "tmp" / "up" / "home")}}});
    EXPECT_EQ(home.status, 1) << home.value;
    EXPECT_TRUE(home.value.get<std::string>().starts_with("A protected folder"));
    EXPECT_TRUE(fs::is_directory(s / "home"));
    // ... and a folder below it so named goes from where it really is.
    auto below = call("trash_paths", {{"paths", {utf8(s / "tmp" / "up" / "home" / "real")}}});
    ASSERT_EQ(below.status, 0) << below.value;
    EXPECT_EQ(below.value["moved"], 1);
    EXPECT_FALSE(fs::exists(s / "home" / "real"));
    EXPECT_TRUE(fs::is_directory(s / "tmp" / "up"));
}

TEST(OpenPathLinux, ShowsTheFolderInTheFileManager) {
    Scratch s;
    EnvironmentGuard env;
    point_home_at(env, s);
    // A stand-in for the desktop's opener, found first on the search path: it notes what it
    // was asked to open.
    fs::path opened = s / "opened.txt";
    // The script writes under a `.part` name and then renames, so the note appears under its final
    // name only when complete. `printf '%s'` adds no newline, which lets the text be compared
    // exactly.
    fs::path opener = s.text("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" +
                                                 utf8(opened) + ".part' && mv '" + utf8(opened) +
                                                 ".part' '" + utf8(opened) + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    // The old search path stays behind the scratch one, since the script still needs `mv`.
    env.set("PATH", utf8(s / "bin") + ":" + std::getenv("PATH"));
    fs::path file = s.text("home/pics/a b.jpg", "x");

    // A file is shown by its parent folder, a folder by itself. The NUL is added as a
    // one-character string because a plain "\0" literal would append nothing.
    struct Case {
        std::string path;
        std::string shown;  // empty: refused
        std::string error;
    } cases[] = {
        {utf8(file), utf8(s / "home" / "pics"), ""},
        {utf8(s / "home"), utf8(s / "home"), ""},
        {"pics/a b.jpg", "", "Not an absolute path: pics/a b.jpg"},
        {utf8(s / "home" / "gone.jpg"), "", "No such file or folder: " + utf8(s / "home" / "gone.jpg")},
        {utf8(file) + std::string(1, '\0'), "", "A path holds a NUL character: nothing opened."},
    };
    for (const auto& c : cases) {
        // Without this, the wait below would end at once on the note of the case before.
        fs::remove(opened);
        auto result = call("open_path", {{"path", c.path}});
        if (c.shown.empty()) {
            EXPECT_EQ(result.status, 1) << c.path;
            EXPECT_EQ(result.value, c.error);
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.value;
        EXPECT_EQ(result.value, nullptr);
        // The opener runs on its own; wait for its note (the test's own time limit bounds this).
        while (!fs::exists(opened)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(read_all(opened), c.shown);
    }
}

}  // namespace
}  // namespace klarix
