/*
 * Holds two fixed tables, one per folder layout, saying what can be cleaned, where its files lie
 * and which tool, if any, does the work. Nothing here touches the disk: the scan and the clean get
 * rows through items or find_item and act on them. A table is built on first use and is constant
 * from then on, so references and pointers into it stay good until the program exits. The ids are
 * what a clean request carries, so a changed id makes requests using the old one fail as unknown.
 */
#include "system/items.hpp"

namespace klarix::system {
namespace {

using enum Base;
// Short names for the selection column. Only previous_windows uses not_selected; the other rows of
// both tables start selected.
constexpr auto selected = rules::Default::Selected;
constexpr auto not_selected = rules::Default::NotSelected;

}  // namespace

// Rows with a tool are not cleaned by hand: for apt_cache and journal the places only serve to
// measure, and snap_revisions and flatpak_unused name no place at all, so their size cannot come
// from a walk of roots. Of the rows cleaned by hand, var_tmp alone has an age limit, 30 * 24 = 720
// hours, and crash_reports alone has its emptied folders removed.
const std::vector<Item>& linux_items() {
    // Values are matched to the fields of Item by position: id, name, description, takes_away,
    // selection, places, min_age_hours, folders, tool. Inside a place the order is base, pattern,
    // files, skip, so var_tmp writes {} for files to reach its skip list. A place without a file
    // pattern means the whole tree below the folder: dropping "*.deb" from apt_cache would take in
    // everything under archives, and count partial a second time.
    static const std::vector<Item> table = {
        {"apt_cache", "Package download cache",
         "Packages apt downloaded to install or update software. apt downloads them again "
         "when it needs them; the lock and unfinished downloads are apt's to handle.",
         "Reinstalling a package you already have needs a download again.",
         selected,
         {{FileSystemRoot, "var/cache/apt/archives", "*.deb"},
          {FileSystemRoot, "var/cache/apt/archives/partial"}},
         0, EmptyFolders::Keep, Tool::AptGet},
        {"journal", "System journal older than 2 weeks",
         "Archived system log entries older than two weeks, removed by journalctl itself. "
         "The last two weeks and the running journal stay.",
         "Logs of what happened more than two weeks ago.",
         selected,
         {{FileSystemRoot, "var/log/journal/*", "*@*"}},
         journal_keep_hours, EmptyFolders::Keep, Tool::Journal},
        {"core_dumps", "Core dumps",
         "Memory images systemd kept of programs that crashed. Nothing uses them but a "
         "developer debugging that crash.",
         "The material for debugging past crashes.",
         selected,
         {{FileSystemRoot, "var/lib/systemd/coredump"}},
         0, EmptyFolders::Keep, Tool::None},
        {"var_tmp", "Old files in /var/tmp",
         "Files in /var/tmp not changed for more than 30 days. Newer files, files in use and "
         "the private folders of running services stay.",
         "Temporary files a program may have meant to keep across restarts.",
         selected,
         {{FileSystemRoot, "var/tmp", {}, {"systemd-private-*"}}},
         30 * 24, EmptyFolders::Keep, Tool::None},
        {"crash_reports", "System crash reports",
         "Reports of crashed programs waiting in /var/crash to be sent or looked at.",
         "Crash reports not yet sent to the developers.",
         selected,
         {{FileSystemRoot, "var/crash"}},
         0, EmptyFolders::Remove, Tool::None},
        {"snap_revisions", "Disabled snap revisions",
         "Older revisions snap keeps of each package after an update, removed by snap "
         "itself. The revision in use stays.",
         "Going back to the previous revision of a snap package.",
         selected,
         {},
         0, EmptyFolders::Keep, Tool::Snap},
        {"flatpak_unused", "Unused Flatpak runtimes",
         "Runtimes of the system installation that no installed app uses any more, removed "
         "by flatpak itself.",
         "Nothing an installed app needs; an app installed later may download one again.",
         selected,
         {},
         0, EmptyFolders::Keep, Tool::Flatpak},
    };
    // The static is initialised once even when several threads make the first call, and a
    // reference is returned, so no caller copies the rows.
    return table;
}

// Same column order as linux_items. Here component_store is the one row left to a tool, and it
// names no place; the others are cleaned by hand. Only windows_temp has an age limit, 24 hours.
const std::vector<Item>& windows_items() {
    // The first place of memory_dumps has an empty pattern, which stands for the Windows folder
    // itself. Its file name MEMORY.DMP is what keeps the place to one file directly in that
    // folder; without it the place would mean the whole Windows tree.
    static const std::vector<Item> table = {
        {"windows_update_cache", "Windows Update download cache",
         "Update files Windows downloaded and has installed. Windows Update downloads again "
         "what it still needs; files it is using stay.",
         "Nothing: installed updates stay installed.",
         selected,
         {{Windows, "SoftwareDistribution/Download"}},
         0, EmptyFolders::Remove, Tool::None},
        {"delivery_optimization", "Delivery Optimization files",
         "Update pieces Windows keeps to share with other PCs. They are downloaded again "
         "when needed.",
         "Sharing of updates with other PCs until Windows fetches them again.",
         selected,
         {{Windows,
           "ServiceProfiles/NetworkService/AppData/Local/Microsoft/Windows/DeliveryOptimization/"
           "Cache"}},
         0, EmptyFolders::Remove, Tool::None},
        {"windows_temp", "Windows temporary files",
         "Files in the Windows temporary folder not changed for more than 24 hours. Files in "
         "use stay.",
         "Nothing a running program still uses.",
         selected,
         {{Windows, "Temp"}},
         24, EmptyFolders::Keep, Tool::None},
        {"memory_dumps", "System memory dump and minidumps",
         "Memory images Windows saved when it stopped with an error.",
         "The material for finding out why Windows stopped.",
         selected,
         {{Windows, "", "MEMORY.DMP"}, {Windows, "Minidump"}},
         0, EmptyFolders::Keep, Tool::None},
        {"error_reports", "System error reports",
         "Reports Windows Error Reporting kept of crashed programs, sent or waiting to be "
         "sent.",
         "Crash reports not yet sent.",
         selected,
         {{ProgramData, "Microsoft/Windows/WER/ReportArchive"},
          {ProgramData, "Microsoft/Windows/WER/ReportQueue"}},
         0, EmptyFolders::Remove, Tool::None},
        {"servicing_logs", "Old servicing logs",
         "Archived logs of Windows' component servicing. The current log stays.",
         "Old records of how updates were installed.",
         selected,
         {{Windows, "Logs/CBS", "CbsPersist_*"}},
         0, EmptyFolders::Keep, Tool::None},
        {"previous_windows", "Previous Windows installation",
         "The copy of the Windows you upgraded from, in Windows.old.",
         "The way back to the previous version of Windows: after this it cannot be restored.",
         not_selected,
         // The folder itself names one component, which the root check never admits as a
         // whole tree: its folders are the roots, and the files directly in it are taken by a
         // pattern that names something, as every file pattern must.
         {{SystemDrive, "Windows.old/*"}, {SystemDrive, "Windows.old", "*.*"}},
         0, EmptyFolders::Remove, Tool::None},
        {"component_store", "Component store cleanup",
         "Superseded versions of Windows components, removed by DISM's component cleanup. "
         "Installed updates stay uninstallable as long as Windows allows.",
         "Nothing in use; superseded components can no longer be restored.",
         selected,
         {},
         0, EmptyFolders::Keep, Tool::Dism},
    };
    return table;
}

// A layout other than Windows gets the Linux table. Ids are looked up within one layout only, so
// "journal" is unknown under the Windows layout.
const std::vector<Item>& items(platform::FolderLayout layout) {
    return layout == platform::FolderLayout::Windows ? windows_items() : linux_items();
}

// The match is exact, case included. parse_request relies on the null result to refuse an unknown
// id before anything is cleaned.
const Item* find_item(platform::FolderLayout layout, std::string_view id) {
    // Iterating by reference matters: the address returned must be that of the row in the static
    // table, not of a copy that ends with the loop.
    for (const Item& item : items(layout))
        if (item.id == id) return &item;
    // Reached after every row has been compared, also for an empty id, since no row has one.
    return nullptr;
}

}  // namespace klarix::system
