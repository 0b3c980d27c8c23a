/*
 * Checks the items that delete files directly, on a planted copy of the system's folders inside a
 * SystemFixture. plantings() pairs each file an item must take with a neighbour it must leave, and
 * plant() writes them with chosen sizes and ages; the scan and clean tests share this table. The
 * later tests cover emptied folders, links, files held open and protected folders. Each picks its
 * item and paths by the running system's layout, so the same checks run on Windows and Linux.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "system/places.hpp"
#include "system/system_support.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace klarix {
namespace {

using namespace std::chrono_literals;
using test::SystemFixture;
namespace fs = std::filesystem;

// Forty days, so a planted file that stays was not kept for being recent. Tests that expect a
// removal set this age first.
constexpr std::chrono::seconds long_ago = std::chrono::hours(40 * 24);

// One file an item's clean must take, and one beside it that it must leave.
struct Planted {
    // The id of the item. Several rows may share one, and their counts and sizes are then added
    // up.
    std::string item;
    fs::path remove;
    fs::path keep;
    // How old the file that stays is: old enough for any item unless its age is what keeps it.
    std::chrono::seconds keep_age = long_ago;
};

// The neighbours are chosen to be near misses. "Windows.older" begins with the name of the folder
// that goes, CBS.log sits in the same folder as the log that is taken, and new.tmp differs from
// old.tmp in age, at one hour.
std::vector<Planted> plantings(const SystemFixture& f) {
    const fs::path r = f.root();
    if (platform::folder_layout() == platform::FolderLayout::Windows) {
        const fs::path w = f.windows();
        const fs::path pd = f.program_data();
        const fs::path d = w / "ServiceProfiles/NetworkService/AppData/Local/Microsoft/Windows/DeliveryOptimization";
        return {
            {"windows_update_cache", w / "SoftwareDistribution/Download/abc/update.cab",
             w / "SoftwareDistribution/DataStore/DataStore.edb"},
            {"delivery_optimization", d / "Cache/0a/piece.bin", d / "State/keep.dat"},
            {"windows_temp", w / "Temp/old.tmp", w / "Temp/new.tmp", 1h},
            {"memory_dumps", w / "MEMORY.DMP", w / "explorer.exe"},
            {"memory_dumps", w / "Minidump/010124-01.dmp", w / "Logs/keep.log"},
            {"error_reports", pd / "Microsoft/Windows/WER/ReportArchive/r1/Report.wer",
             pd / "Microsoft/Windows/WER/keep.txt"},
            {"error_reports", pd / "Microsoft/Windows/WER/ReportQueue/q1/Report.wer",
             pd / "Microsoft/keep.txt"},
            {"servicing_logs", w / "Logs/CBS/CbsPersist_20240101.log", w / "Logs/CBS/CBS.log"},
            {"previous_windows", r / "Windows.old/Windows/System32/old.dll",
             r / "Windows.older/keep.txt"},
            {"previous_windows", r / "Windows.old/loose.txt", r / "beside-windows-old.txt"},
        };
    }
    // var_tmp is tested for two separate reasons to keep a file: new.txt is only 24 hours old,
    // while the file under systemd-private-1-x is forty days old and stays because of the folder
    // it is in.
    return {
        {"core_dumps", r / "var/lib/systemd/coredump/core.app.1000.zst",
         r / "var/lib/systemd/keep.txt"},
        {"var_tmp", r / "var/tmp/old/file.txt", r / "var/tmp/new.txt", 24h},
        {"var_tmp", r / "var/tmp/old.txt", r / "var/tmp/systemd-private-1-x/tmp/old.txt"},
        {"crash_reports", r / "var/crash/_usr_bin_app.1000.crash", r / "var/keep-beside-crash.txt"},
    };
}

// Distinct sizes, so a measure that counts a wrong file cannot come out right.
std::map<std::string, std::uint64_t> plant(SystemFixture& f, const std::vector<Planted>& planted) {
    // Returns the bytes each item should measure. Sizes go up by 7 from 100, so on Linux
    // core_dumps gets 100, var_tmp 107 + 114 = 221 and crash_reports 121.
    std::map<std::string, std::uint64_t> bytes;
    std::uint64_t size = 100;
    for (const auto& p : planted) {
        f.scratch.file(fs::relative(p.remove, f.scratch.path()), size);
        // Has to follow the write, which sets the file's time to now.
        test::set_age(p.remove, long_ago);
        bytes[p.item] += size;
        size += 7;
        // Three bytes, so a kept file that is counted by mistake shifts the total and shows in the
        // scan test.
        f.scratch.file(fs::relative(p.keep, f.scratch.path()), 3);
        test::set_age(p.keep, p.keep_age);
    }
    return bytes;
}

// The lookup is not checked for failure: the id must belong to the running system's table.
const system::Item& item_of(const std::string& id) {
    return *system::find_item(platform::folder_layout(), id);
}

TEST(SystemFiles, CleanTakesExactlyItsItemsFiles) {
    SystemFixture f;
    auto planted = plantings(f);
    plant(f, planted);
    auto context = f.context();
    std::map<std::string, std::uint64_t> removed;
    // Expected removals per item, one for each row: var_tmp has two rows, so its clean must report
    // 2 files.
    for (const auto& p : planted) ++removed[p.item];
    for (const auto& [id, count] : removed) {
        SCOPED_TRACE(id);
        auto clean = system::clean_item(item_of(id), context);
        EXPECT_EQ(clean.files_removed, count);
        // The kept neighbours must not be reported as skipped either: they are outside what the
        // item covers or too recent, not files it failed to remove.
        EXPECT_EQ(clean.files_skipped, 0u);
        EXPECT_TRUE(clean.errors.empty()) << clean.errors.front();
    }
    // Runs after all items are cleaned, so it also catches one item taking a file that another
    // item's row says must stay.
    for (const auto& p : planted) {
        SCOPED_TRACE(p.item);
        EXPECT_FALSE(fs::exists(p.remove)) << p.remove;
        EXPECT_TRUE(fs::exists(p.keep)) << p.keep;
    }
}

TEST(SystemFiles, ScanMeasuresWhatTheCleanTakes) {
    SystemFixture f;
    // Nothing is cleaned in this test, so one context and one set of files serve all the scans.
    auto bytes = plant(f, plantings(f));
    auto context = f.context();
    for (const auto& [id, expected] : bytes) {
        SCOPED_TRACE(id);
        auto scan = system::scan_item(item_of(id), context);
        EXPECT_TRUE(scan.available);
        // A size must be marked as measured as well as being right, so the figure is known to come
        // from the files.
        EXPECT_EQ(scan.size, system::SizeState::Measured);
        EXPECT_EQ(scan.bytes, expected);
    }
}

// Only items that remove emptied folders do, and never their roots.
TEST(SystemFiles, EmptiedFoldersGoOnlyWhereTheItemSaysSo) {
    SystemFixture f;
    plant(f, plantings(f));
    auto context = f.context();
    bool windows = platform::folder_layout() == platform::FolderLayout::Windows;
    // One item of each kind per system: the first removes folders it has emptied, the second
    // leaves them standing.
    const std::string removing = windows ? "windows_update_cache" : "crash_reports";
    const std::string keeping = windows ? "windows_temp" : "var_tmp";
    fs::path emptied = windows ? f.windows() / "SoftwareDistribution/Download/abc"
                               : f.root() / "var/crash/sub";
    fs::path kept = windows ? f.windows() / "Temp/sub" : f.root() / "var/tmp/old";
    // On Windows this folder already holds update.cab from the plantings. That file goes in the
    // same clean, so the folder still ends up empty.
    f.scratch.file(fs::relative(emptied / "x.bin", f.scratch.path()), 5);
    test::set_age(emptied / "x.bin", long_ago);
    f.scratch.file(fs::relative(kept / "x.bin", f.scratch.path()), 5);
    test::set_age(kept / "x.bin", long_ago);
    system::clean_item(item_of(removing), context);
    system::clean_item(item_of(keeping), context);
    EXPECT_FALSE(fs::exists(emptied));
    // The parent is the item's root, which has to survive even when the folder below it is
    // removed.
    EXPECT_TRUE(fs::exists(emptied.parent_path()));
    EXPECT_TRUE(fs::is_directory(kept));
    // Shows that the folder was really emptied, so it stands because of the item's rule and not
    // because a file was left in it.
    EXPECT_FALSE(fs::exists(kept / "x.bin"));
}

// A link planted inside an item is neither followed nor counted.
TEST(SystemFiles, ALinkInsideAnItemIsNotFollowed) {
    SystemFixture f;
    bool windows = platform::folder_layout() == platform::FolderLayout::Windows;
    const std::string id = windows ? "windows_temp" : "crash_reports";
    fs::path inside = windows ? f.windows() / "Temp" : f.root() / "var/crash";
    fs::path victim = f.scratch.file("outside/victim.txt", 50);
    // Old enough to be taken by age, so only the refusal to follow the link can protect it.
    test::set_age(victim, long_ago);
    // The folder has to exist before the link can be created in it.
    f.scratch.folder(fs::relative(inside, f.scratch.path()));
    test::make_link(f.scratch / "outside", inside / "link");
    auto context = f.context();
    auto scan = system::scan_item(item_of(id), context);
    // Had the link been followed, the victim's 50 bytes would appear here.
    EXPECT_EQ(scan.bytes, 0u);
    auto clean = system::clean_item(item_of(id), context);
    EXPECT_EQ(clean.files_removed, 0u);
    EXPECT_TRUE(fs::exists(victim));
}

// A root that has become a link is refused as a whole: the walk would follow it.
TEST(SystemFiles, ARootThatIsALinkIsRefused) {
    SystemFixture f;
    bool windows = platform::folder_layout() == platform::FolderLayout::Windows;
    const std::string id = windows ? "windows_temp" : "crash_reports";
    fs::path root = windows ? f.windows() / "Temp" : f.root() / "var/crash";
    fs::path victim = f.scratch.file("outside/victim.txt", 50);
    test::set_age(victim, long_ago);
    // The link takes the place of the root itself, so the root must not be created as a folder
    // first, unlike in the test above.
    test::make_link(f.scratch / "outside", root);
    auto context = f.context();
    auto clean = system::clean_item(item_of(id), context);
    EXPECT_EQ(clean.files_removed, 0u);
    // Removing 0 files would look the same as an empty folder; the error is what tells a refused
    // root apart.
    EXPECT_FALSE(clean.errors.empty());
    EXPECT_TRUE(fs::exists(victim));
}

// A file a program holds open stays, counted as in use.
TEST(SystemFiles, AFileInUseIsSkippedAndCounted) {
    SystemFixture f;
    bool windows = platform::folder_layout() == platform::FolderLayout::Windows;
    const std::string id = windows ? "windows_temp" : "crash_reports";
    fs::path held = (windows ? f.windows() / "Temp" : f.root() / "var/crash") / "held.bin";
    // A second file of the same size and age that nobody holds open. Its removal shows that one
    // busy file does not stop the rest of the clean.
    fs::path free = held.parent_path() / "free.bin";
    f.scratch.file(fs::relative(held, f.scratch.path()), 10);
    f.scratch.file(fs::relative(free, f.scratch.path()), 10);
    test::set_age(held, long_ago);
    test::set_age(free, long_ago);
#ifdef _WIN32
    // Sharing is granted for reading only. Without FILE_SHARE_DELETE, Windows refuses to delete
    // the file while this handle is open.
    HANDLE handle = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
#else
    // Linux lets an open file be unlinked, so the delete would not fail by itself here. The clean
    // has to notice the open file beforehand for it to be skipped.
    int handle = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
#endif
    // The handle must stay open during this call. It is closed straight after, before the checks,
    // so that the fixture's folder can be removed on Windows too.
    auto clean = system::clean_item(item_of(id), f.context());
#ifdef _WIN32
    CloseHandle(handle);
#else
    close(handle);
#endif
    EXPECT_EQ(clean.files_removed, 1u);
    EXPECT_EQ(clean.skipped.in_use, 1u);
    EXPECT_TRUE(fs::exists(held));
    EXPECT_FALSE(fs::exists(free));
}

// The system folders themselves are never a root, whatever an item's place would make of them.
TEST(SystemFiles, TheSystemsProtectedFoldersAreRefused) {
    SystemFixture f;
    auto context = f.context();
    for (const auto& folder : platform::system_folders().protected_folders) {
        SCOPED_TRACE(folder.string());
        system::Root root{folder, "", nullptr};
        // Only asks whether the root would be refused; no clean is run on these folders, so a
        // failure here deletes nothing.
        EXPECT_TRUE(system::root_refusal(root, context).has_value());
    }
}

}  // namespace
}  // namespace klarix
