#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <numeric>
#include <sstream>

#include "cleaner/cleaner_support.hpp"
#include "cli/cli.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "core/json.hpp"

#include "cleaner/linux/environment_guard.hpp"

namespace klarix::test {

void make_folder_link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(target, link);
}

void make_file_link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

namespace {
class OpenFd final : public HeldOpen {
  public:
    explicit OpenFd(const fs::path& file) : m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd < 0) throw std::runtime_error("cannot open " + file.string());
    }
    ~OpenFd() override { ::close(m_fd); }

  private:
    int m_fd;
};

// GIO reads the data folder once per process: point it at a folder of this process before the
// first trash operation, so tests never fill the real Trash. /tmp holds it: the same file system
// as the scratch trees, so GIO uses this "home" trash for them.
const fs::path& process_trash_home() {
    static const fs::path home = [] {
        fs::path folder =
            fs::temp_directory_path() / ("klarix-cleaner-trash-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
        return folder;
    }();
    return home;
}

class TrashHome final : public testing::Environment {
  public:
    void SetUp() override { process_trash_home(); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(process_trash_home(), ignored);
    }
};
[[maybe_unused]] testing::Environment* const trash_home =
    testing::AddGlobalTestEnvironment(new TrashHome);

}  // namespace

std::unique_ptr<HeldOpen> hold_open(const fs::path& file) { return std::make_unique<OpenFd>(file); }

fs::path trash_files_folder() { return process_trash_home() / "Trash" / "files"; }

}  // namespace klarix::test

namespace klarix {
namespace {

using namespace klarix::test;

TEST(SafeRootLinux, Table) {
    platform::UserFolders folders;
    folders.temp = "/tmp";
    folders.profile = "/home/ann";
    folders.local_app_data = "/home/ann/.cache";
    folders.roaming_app_data = "/home/ann/.config";
    folders.documents = "/home/ann/Documents";
    folders.system_protected = {"/", "/usr", "/etc", "/var", "/home", "/home/ann/.local/share"};
    struct Case {
        const char* path;
        bool safe;
    } cases[] = {
        {"/", false},
        {"//", false},
        {"/opt", false},  // one component
        {"/tmp", true},   // ... unless it is the temporary folder
        {"/tmp/", true},
        {"relative/dir/x", false},
        {"./tmp/x", false},
        {"/home/ann", false},  // protected
        {"/home/ann//", false},
        {"/HOME/Ann/.CACHE/", false},  // other letter case
        {"/home/ann/.cache/mesa_shader_cache", true},
        {"/home/ann/.local/share", false},
        {"/var/crash", true},
        {"/usr/..", false},
        {"/home/ann/Documents/", false},
        {"/home/ann/Downloads", true},
        {"/home/ann/.", false},
        {"/home/ann/Documents/.", false},
        {"/home/ann/./Documents", false},
        {"/tmp/../home", false},
        {"/tmp//../home/ann", false},
        {"//home", false},
        {"/home/ann/Documents/x/..", false},
        {"/home/ann/./Downloads/.", true},
    };
    for (const auto& c : cases) EXPECT_EQ(rules::is_safe_root(c.path, folders), c.safe) << c.path;
    // The drive root is refused even as the temporary folder.
    folders.temp = "/";
    folders.system_protected.clear();
    EXPECT_FALSE(rules::is_safe_root("/", folders));
}

TEST(SelectionLinux, OnlyOwnRegularFiles) {
    Scratch s;
    ScratchMachine m(s);
    s.file("temp/mine.bin", 3);
    fs::path theirs = s.file("temp/theirs.bin", 4);
    ASSERT_EQ(::mkfifo((s / "temp" / "fifo").c_str(), 0600), 0);
    bool can_chown = ::chown(theirs.c_str(), 12345, 12345) == 0;  // only as root
    std::vector<std::string> names;
    rules::select_files(*m.files, *m.folders.temp, 0, 0, rules::KeepList{}, [&](const rules::SelectedFile& f) {
        names.push_back(f.path().filename().string());
    });
    std::sort(names.begin(), names.end());
    if (can_chown)
        EXPECT_EQ(names, (std::vector<std::string>{"mine.bin"}));
    else
        EXPECT_EQ(names, (std::vector<std::string>{"mine.bin", "theirs.bin"}));
}

// A folder handed from one worker's walk to another is opened again by its path; if it has
// been swapped for a link in between, the link is not followed.
TEST(WalkLinux, FolderHandedOverIsNotFollowedWhenItBecameALink) {
    Scratch s;
    s.file("outside/secret.bin", 3);
    s.file("temp/sub/junk.bin", 3);
    auto files = platform::system_file_system();
    struct Names final : platform::WalkVisitor {
        platform::Descend entry(const fs::path&, const platform::Entry& e) override {
            names.push_back(e.name);
            return platform::Descend::Yes;
        }
        std::vector<std::string> names;
    };
    Names before;
    files->walk_inside(s / "temp" / "sub", before);
    EXPECT_EQ(before.names, (std::vector<std::string>{"junk.bin"}));

    fs::rename(s / "temp" / "sub", s / "moved-away");
    fs::create_directory_symlink(s / "outside", s / "temp" / "sub");
    Names after;
    files->walk_inside(s / "temp" / "sub", after);
    EXPECT_TRUE(after.names.empty());
}

// A byte that is not UTF-8 is shown as the one code point that names it (U+10FF00 + byte), so
// the text is valid and names exactly this file again.
TEST(ScanLinux, InvalidNameShownLosslessly) {
    Scratch s;
    ScratchMachine m(s);
    s.file(fs::path(std::string("temp/bad-\xff-name")), 8);
    rules::Category c{"x", "x", "", rules::CategoryGroup::Apps, 0, {*m.folders.temp}};
    auto result = scan::measure(c, m.machine());
    ASSERT_EQ(result.top_files.size(), 1u);
    EXPECT_EQ(result.top_files[0].path, utf8(*m.folders.temp) + "/bad-\xF4\x8F\xBF\xBF-name");
    EXPECT_TRUE(fs::exists(platform::path_from_utf8(result.top_files[0].path)));
}

TEST(CleanLinux, FolderSwappedForLinkAfterSelectionIsNotFollowed) {
    Scratch s;
    ScratchMachine m(s);
    fs::path victim = s.file("outside/victim.tmp", 5);
    fs::path junk = s.file("temp/sub/victim.tmp", 5);
    set_age(junk, std::chrono::hours(30));
    set_age(victim, std::chrono::hours(30));
    auto remover = platform::system_remover();
    auto candidate = platform::Candidate::below(*m.folders.temp, junk.parent_path(),
                                                junk.filename().native(), 5, {});
    // Swap the folder for a link to the outside folder holding a file of the same name.
    fs::rename(s / "temp" / "sub", s / "moved-away");
    fs::create_directory_symlink(s / "outside", s / "temp" / "sub");
    EXPECT_EQ(remover->delete_file(candidate), platform::Fate::Changed);
    EXPECT_EQ(trash_one(*remover, candidate).fate, platform::Fate::Changed);
    EXPECT_TRUE(fs::exists(victim));

    // A file named as if it were below the root but lying elsewhere is never removed.
    auto outside = platform::Candidate::below(*m.folders.temp, s / "outside", "victim.tmp", 5, {});
    EXPECT_EQ(remover->delete_file(outside), platform::Fate::Changed);
    EXPECT_EQ(trash_one(*remover, outside).fate, platform::Fate::Changed);
    EXPECT_TRUE(fs::exists(victim));
}

TEST(CliLinux, ScanOfEmptyFoldersListsAllCategories) {
    Scratch s;
    EnvironmentGuard env;
    env.set("HOME", utf8(s.folder("home")));
    env.set("XDG_CONFIG_HOME", utf8(s.folder("config")));
    env.set("XDG_CACHE_HOME", utf8(s.folder("cache")));
    env.set("XDG_DATA_HOME", utf8(s.folder("data")));
    env.set("TMPDIR", utf8(s.folder("tmp")));
    s.text("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    s.folder("home/Downloads");

    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(cli::run({"scan_start"}, in, out, err), 0);
    Json summary = Json::parse(out.str());
    const auto& catalogue = rules::freedesktop_catalogue();
    const std::size_t count = catalogue.size();
    ASSERT_EQ(summary.at("categories").size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const Json& c = summary["categories"][i];
        EXPECT_EQ(c.at("id"), catalogue[i].id);
        // /var/crash is the one folder no variable moves.
        if (c["id"] == "crash_dumps" && fs::exists("/var/crash")) continue;
        EXPECT_EQ(c.at("bytes"), 0);
        EXPECT_EQ(c.at("files"), 0);
    }
    EXPECT_EQ(summary["categories"][0]["roots"], Json::array({utf8(s / "tmp")}));
    EXPECT_EQ(summary["categories"][9]["roots"], Json::array({utf8(s / "home" / "Downloads")}));
    std::istringstream lines(err.str());
    std::string line;
    std::vector<std::uint64_t> done;
    while (std::getline(lines, line)) {
        Json event = Json::parse(line);
        EXPECT_EQ(event.at("event"), "scan://progress");
        done.push_back(event["payload"]["done"].get<std::uint64_t>());
    }
    std::sort(done.begin(), done.end());
    std::vector<std::uint64_t> expected(count);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(done, expected);
}

}  // namespace
}  // namespace klarix
