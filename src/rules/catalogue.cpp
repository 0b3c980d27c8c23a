/*
 * Holds two fixed tables of cleaning categories, one for Windows and one for a freedesktop Linux
 * system, and picks between them by folder layout. Wording, group and minimum age live in
 * constants that both tables draw on; a small helper joins such a constant with the roots of one
 * system to make a finished rule, and categories special to one system are written out in place.
 * Nothing here touches the disk: the roots are patterns relative to a base folder, to be resolved
 * elsewhere. Each table is built on the first request for it and then handed out by const
 * reference, so callers share one unchanging copy. The order of entries is part of the result, and
 * the first eleven must stay the same in both tables.
 */
#include "rules/catalogue.hpp"

namespace klarix::rules {
namespace {

using enum BaseFolder;
using enum CategoryGroup;
// Shorthand for the entries that start unticked: old downloads, the Maven and NuGet package
// stores, the new Teams and the trash. Default is not opened by a using enum as the two enums
// above are, so its values need their prefix elsewhere.
constexpr auto not_selected = Default::NotSelected;

// Shared by Edge, Brave, Firefox, Vivaldi and Opera, so an edit changes all five. Its promise
// holds because their roots end in cache folders such as Cache or cache2; a root naming a whole
// profile would make it untrue.
constexpr std::string_view browser_cache_text =
    "Cached web content. Logins and history are not touched.";

// Texts shared by both catalogues, so the two can never drift apart.
struct Texts {
    // Views, not strings: they point at literals, which live as long as the program. Text built at
    // run time must not be put here, because the rules copy the view and not the characters.
    std::string_view id, name, description;
    // Ends up in the rule unchanged, so a category sits in the same group on both systems.
    CategoryGroup group;
    std::uint64_t min_age_hours;
};

// The eleven categories every catalogue opens with.
constexpr Texts temp_texts{"temp", "Temporary files",
                           "Files apps left in your temp folder more than 24 hours ago.", System,
                           24};
// An age of 0 sets no minimum, so even a fresh report counts. The Linux table replaces the
// description with linux_crash_text but keeps id, name and group.
constexpr Texts crash_texts{"crash_dumps", "Crash dumps & error reports",
                            "Diagnostic dumps and Windows Error Reporting archives.", System, 0};
// The 24 hours leave alone caches written within the last day, which running programs may still be
// using. Linux keeps this age and changes just the description.
constexpr Texts shader_texts{"shader_cache", "Graphics shader caches",
                             "DirectX/GPU shader caches. They rebuild automatically.", System, 24};
// Has its own description because it adds the advice to close Chrome first. In the Linux table
// this same id also covers Chromium, including its snap and Flatpak folders.
constexpr Texts chrome_texts{
    "chrome", "Google Chrome cache",
    "Cached web content. Close Chrome first for best results. Logins and history are not "
    "touched.",
    Browsers, 0};
// On Linux its roots are split: Cache and Code Cache lie below the cache folder, GPUCache below
// the config folder.
constexpr Texts edge_texts{"edge", "Microsoft Edge cache", browser_cache_text, Browsers, 0};
// Takes two folders per profile, Cache and Code Cache. Brave's service worker storage is a sibling
// of these and belongs to service_worker_texts.
constexpr Texts brave_texts{"brave", "Brave cache", browser_cache_text, Browsers, 0};
// The roots stop at cache2 inside each profile. The Linux table adds the snap and Flatpak
// locations; the Flatpak one is the reason org.mozilla.firefox is excepted from the flatpak_caches
// entry.
constexpr Texts firefox_texts{"firefox", "Firefox cache", browser_cache_text, Browsers, 0};
// For VS Code the roots are Code/Cache and Code/CachedData, while Code/logs belongs to
// editor_log_texts. They are sibling folders, so the two categories do not overlap; a root of
// plain "Code" would cover both, and the user's settings too.
constexpr Texts app_texts{"app_caches", "App caches (Discord, Teams, VS Code, Spotify)",
                          "Caches from popular desktop apps. They rebuild on next launch.", Apps,
                          0};
// Kept apart from app_texts so that the user can tick it separately. The root is the Data folder
// alone, spelled "Spotify" on Windows and "spotify" on Linux, where case matters.
constexpr Texts spotify_texts{"spotify", "Spotify offline cache",
                              "Streaming cache (not your downloaded playlists).", Apps, 0};
// 720 hours is 30 days of 24 hours. The description states the same limit in words and nothing
// ties the two together, so change both at once. Both tables pass not_selected for it.
constexpr Texts downloads_texts{"downloads", "Old Downloads",
                                "Files in your Downloads folder older than 30 days.", System, 720};
// On Windows all three caches lie in the local app data folder. On Linux npm keeps its own in the
// home folder, hence the Profile root for ".npm/_cacache"; the other two use the cache folder.
constexpr Texts dev_texts{"dev_caches", "Developer package caches",
                          "npm, pip and Yarn download caches. Packages re-download when needed.",
                          Developer, 0};

// Linux words for what the Windows texts name by Windows' parts.
constexpr std::string_view linux_crash_text = "Crash reports left by failed programs.";
// Goes in through the overload of rule that takes a description, so shader_texts still supplies
// the id, name, group and 24 hours.
constexpr std::string_view linux_shader_text =
    "Shader caches of the graphics driver. They rebuild automatically.";

// Categories found on both systems, each with its own roots there.
constexpr Texts thumbnail_texts{"thumbnails", "Thumbnail cache",
                                "Small previews of pictures and videos. They are made again when "
                                "a folder is opened.",
                                System, 0};
// Windows has a "User Data" level above the profiles and Linux has none, so the "*" stands one
// component earlier there.
constexpr Texts vivaldi_texts{"vivaldi", "Vivaldi cache", browser_cache_text, Browsers, 0};
// The roots differ in depth: on Windows a "*" matches the folder below "Opera Software", on Linux
// the caches lie straight in "opera".
constexpr Texts opera_texts{"opera", "Opera cache", browser_cache_text, Browsers, 0};
constexpr Texts thunderbird_texts{"thunderbird", "Thunderbird cache",
                                  "Cached message content. Your mail and accounts are not "
                                  "touched.",
                                  Apps, 0};
// Three apps with three folders each (Cache, Code Cache, GPUCache) give nine roots in both tables.
// These lie next to the apps' own data in the roaming or config folder, so a new app must be added
// by its cache folders and never by its main folder.
constexpr Texts electron_texts{"electron_caches", "Chat and note app caches (Signal, Element, "
                                                  "Obsidian)",
                               "Web caches of desktop apps built on Electron. Messages, notes and "
                               "logins are not touched.",
                               Apps, 0};
// Both tables use the same root, "go-build" below LocalAppData, which is the cache folder on
// Linux.
constexpr Texts go_texts{"go_cache", "Go build cache",
                         "Compiled packages the Go tool keeps. Builds make them again.", Developer,
                         0};
// Two roots below ".cargo" rather than the folder itself, which also holds installed programs and
// configuration.
constexpr Texts cargo_texts{"cargo_cache", "Cargo download cache",
                            "Downloaded Rust crates and Git sources. Cargo fetches them again "
                            "when needed.",
                            Developer, 0};
// Takes ".gradle/caches" whole; whatever else lies in ".gradle" stays.
constexpr Texts gradle_texts{"gradle_cache", "Gradle caches",
                             "Downloaded dependencies and build caches of Gradle. They download "
                             "again when needed.",
                             Developer, 0};
// The promise about virtual environments rests on the Poetry roots: they name the "cache" and
// "artifacts" folders one by one, because Poetry by default keeps its environments beside them. Do
// not merge the two into their parent folder.
constexpr Texts python_texts{"python_caches", "Python package caches (pipenv, Poetry)",
                             "Downloads and wheels pipenv and Poetry keep. Your virtual "
                             "environments are not touched.",
                             Developer, 0};
// Three named subfolders of each product folder, chosen by "*": caches, index and log. The parent
// holds things that cannot be rebuilt, so it must not become a root.
constexpr Texts jetbrains_texts{"jetbrains", "JetBrains IDE caches",
                                "Indexes and caches of IntelliJ-based IDEs. The IDE rebuilds them "
                                "on next start.",
                                Developer, 0};
// Both tables start it unticked, since a build without a network connection fails once the
// libraries are gone.
constexpr Texts maven_texts{"maven", "Maven local repository",
                            "Downloaded Java libraries. Builds fetch them again, but offline "
                            "builds need them.",
                            Developer, 0};

// Caches found on real profiles beside the first catalogue, on both systems.
constexpr Texts service_worker_texts{
    "service_workers", "Browser offline site caches (Chrome, Edge, Brave)",
    "Copies of pages and files that websites stored for offline use through their service "
    "workers. Sites fetch them again when next visited; their service worker databases, logins "
    "and site data are not touched.",
    Browsers, 0};
// The root ends in "ipch" in both tables; only the path leading to it differs.
constexpr Texts intellisense_texts{
    "cpp_intellisense", "C/C++ IntelliSense cache",
    "Precompiled headers the C/C++ extension of VS Code keeps. It makes them again as you "
    "edit; your code and settings are not touched.",
    Developer, 0};
// Downloads alone, kept apart from nuget_packages_texts so that clearing this one does not affect
// offline builds. That is why this category starts ticked and the other does not.
constexpr Texts nuget_http_texts{
    "nuget_http_cache", "NuGet HTTP cache",
    "Package lists and downloads NuGet keeps from its feeds. It fetches them again when "
    "needed; installed packages are not touched.",
    Developer, 0};
// Uses ".nuget/packages" in the home folder on both systems, and starts unticked for the same
// reason as the Maven repository.
constexpr Texts nuget_packages_texts{
    "nuget_packages", "NuGet global packages",
    "Every package version .NET restores for your projects. Builds restore them again, but "
    "offline builds need them.",
    Developer, 0};
// The roots name web cache folders of the launchers, not the launchers' own folders, which is what
// keeps games and saves out. On Linux the one root is Steam's, in the data folder.
constexpr Texts launcher_texts{
    "launcher_caches", "Game launcher web caches (Steam, Epic, Battle.net)",
    "Web content the launchers' store and library pages cached. They load it again; your games "
    "and saves are not touched.",
    Apps, 0};
// 168 hours is 7 days of 24 hours, matching "older than a week" in the description; keep the two
// in step. The Linux session_logs entry uses the same limit.
constexpr Texts editor_log_texts{
    "editor_logs", "Editor logs (VS Code, VSCodium)",
    "Logs of past editor sessions older than a week. Your files, settings and extensions are "
    "not touched.",
    Developer, 168};

// Joins shared texts with one system's roots. Without a third argument the category starts ticked.
// The two overloads are told apart by their arguments: a Default comes after the list of roots
// here, while a description comes before it in the other.
CleaningRule rule(const Texts& t, std::vector<FolderPattern> patterns,
                  Default selection = Default::Selected) {
    // Aggregate initialisation follows the field order of CleaningRule, where the roots stand
    // between group and age. The kind is fixed to Files, so the trash entries, which need another
    // kind, are written out in braces instead. The list was taken by value and is moved, which
    // spares a second copy.
    return {t.id,     t.name, t.description, t.group, std::move(patterns), t.min_age_hours,
            selection, CategoryKind::Files};
}

// A rule with the shared id, name, group and age but a description of its own.
CleaningRule rule(const Texts& t, std::string_view description,
                  std::vector<FolderPattern> patterns) {
    // Goes through the first overload, so a field added to CleaningRule needs handling in one
    // place. This overload has no selection parameter: its categories start ticked.
    CleaningRule r = rule(t, std::move(patterns));
    // Only the view is replaced. The new text has to outlive the table, as the literals and
    // constants passed here do.
    r.description = description;
    return r;
}

}  // namespace

// The names returned are fixed lower-case words, not display text; the views point at literals and
// stay valid for the whole run.
std::string_view group_text(CategoryGroup group) {
    // There is no default label, so a compiler that checks switches over enums can warn when a new
    // group has no case.
    switch (group) {
        case System:
            return "system";
        case Browsers:
            return "browsers";
        case Apps:
            return "apps";
        case Developer:
            return "developer";
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer. It
    // gives a defined result instead of running off the end of the function.
    return "system";
}

// Tests for Trash alone, so a kind added later would read as "files" until it gets its own branch.
std::string_view kind_text(CategoryKind kind) {
    return kind == CategoryKind::Trash ? "trash" : "files";
}

// Every category of a system in one table: texts, roots (base + pattern, or base + pattern +
// files), minimum age, default selection. Roots of different categories never overlap, so no
// byte is counted twice.
const std::vector<CleaningRule>& windows_catalogue() {
    static const std::vector<CleaningRule> rules{
        rule(temp_texts, {{Temp, ""}}),
        rule(crash_texts, {{LocalAppData, "CrashDumps"},
                           {LocalAppData, "Microsoft/Windows/WER/ReportArchive"},
                           {LocalAppData, "Microsoft/Windows/WER/ReportQueue"}}),
        rule(shader_texts, {{LocalAppData, "D3DSCache"},
                            {LocalAppData, "NVIDIA/DXCache"},
                            {LocalAppData, "NVIDIA/GLCache"},
                            {LocalAppData, "AMD/DxCache"}}),
        rule(chrome_texts, {{LocalAppData, "Google/Chrome/User Data/*/Cache"},
                            {LocalAppData, "Google/Chrome/User Data/*/Code Cache"},
                            {LocalAppData, "Google/Chrome/User Data/*/GPUCache"}}),
        rule(edge_texts, {{LocalAppData, "Microsoft/Edge/User Data/*/Cache"},
                          {LocalAppData, "Microsoft/Edge/User Data/*/Code Cache"},
                          {LocalAppData, "Microsoft/Edge/User Data/*/GPUCache"}}),
        rule(brave_texts, {{LocalAppData, "BraveSoftware/Brave-Browser/User Data/*/Cache"},
                           {LocalAppData, "BraveSoftware/Brave-Browser/User Data/*/Code Cache"}}),
        rule(firefox_texts, {{LocalAppData, "Mozilla/Firefox/Profiles/*/cache2"}}),
        rule(app_texts, {{RoamingAppData, "discord/Cache"},
                         {RoamingAppData, "discord/Code Cache"},
                         {RoamingAppData, "Code/Cache"},
                         {RoamingAppData, "Code/CachedData"},
                         {RoamingAppData, "Microsoft/Teams/Cache"},
                         {RoamingAppData, "Slack/Cache"}}),
        rule(spotify_texts, {{LocalAppData, "Spotify/Data"}}),
        // Personal files are never junk by default: the user ticks this one.
        rule(downloads_texts, {{Downloads, ""}}, not_selected),
        rule(dev_texts, {{LocalAppData, "npm-cache/_cacache"},
                         {LocalAppData, "pip/cache"},
                         {LocalAppData, "Yarn/Cache"}}),

        // Explorer holds the database of the running session open: it is skipped as in use.
        rule(thumbnail_texts,
             "Small previews of pictures and videos. Windows makes them again when needed.",
             {{LocalAppData, "Microsoft/Windows/Explorer", "thumbcache_*.db"}}),
        {"inet_cache", "Internet cache",
         "Temporary internet files of Windows and the apps that use its web engine.", System,
         {{LocalAppData, "Microsoft/Windows/INetCache"}}, 0},
        rule(vivaldi_texts, {{LocalAppData, "Vivaldi/User Data/*/Cache"},
                             {LocalAppData, "Vivaldi/User Data/*/Code Cache"},
                             {LocalAppData, "Vivaldi/User Data/*/GPUCache"}}),
        // Opera keeps its profile in the roaming folder and only caches in the local one.
        rule(opera_texts, {{LocalAppData, "Opera Software/*/Cache"},
                           {LocalAppData, "Opera Software/*/Code Cache"},
                           {RoamingAppData, "Opera Software/*/GPUCache"}}),
        rule(thunderbird_texts, {{LocalAppData, "Thunderbird/Profiles/*/cache2"}}),
        // The new Teams keeps its web engine's whole profile here, sign-in included: the user
        // decides.
        {"teams", "Microsoft Teams (new) cache",
         "Cached data of the new Teams app. It rebuilds on next launch; Teams may ask you to "
         "sign in again.",
         Apps, {{LocalAppData, "Packages/MSTeams_8wekyb3d8bbwe/LocalCache"}}, 0,
         not_selected},
        rule(electron_texts, {{RoamingAppData, "Signal/Cache"},
                              {RoamingAppData, "Signal/Code Cache"},
                              {RoamingAppData, "Signal/GPUCache"},
                              {RoamingAppData, "Element/Cache"},
                              {RoamingAppData, "Element/Code Cache"},
                              {RoamingAppData, "Element/GPUCache"},
                              {RoamingAppData, "obsidian/Cache"},
                              {RoamingAppData, "obsidian/Code Cache"},
                              {RoamingAppData, "obsidian/GPUCache"}}),
        rule(go_texts, {{LocalAppData, "go-build"}}),
        rule(cargo_texts, {{Profile, ".cargo/registry/cache"}, {Profile, ".cargo/git/db"}}),
        rule(gradle_texts, {{Profile, ".gradle/caches"}}),
        rule(python_texts, {{LocalAppData, "pipenv/pipenv/Cache"},
                            {LocalAppData, "pypoetry/Cache/cache"},
                            {LocalAppData, "pypoetry/Cache/artifacts"}}),
        // The Toolbox app installs the IDEs themselves below JetBrains too: only the caches.
        rule(jetbrains_texts, {{LocalAppData, "JetBrains/*/caches"},
                               {LocalAppData, "JetBrains/*/index"},
                               {LocalAppData, "JetBrains/*/log"}}),
        rule(maven_texts, {{Profile, ".m2/repository"}}, not_selected),
        // Never "Service Worker/Database" or "ScriptCache": what registers the workers.
        rule(service_worker_texts,
             {{LocalAppData, "Google/Chrome/User Data/*/Service Worker/CacheStorage"},
              {LocalAppData, "Microsoft/Edge/User Data/*/Service Worker/CacheStorage"},
              {LocalAppData, "BraveSoftware/Brave-Browser/User Data/*/Service Worker/CacheStorage"}}),
        rule(intellisense_texts, {{LocalAppData, "Microsoft/vscode-cpptools/ipch"}}),
        // NuGet 6 names its cache http-cache, older versions v3-cache.
        rule(nuget_http_texts, {{LocalAppData, "NuGet/v3-cache"}, {LocalAppData, "NuGet/http-cache"}}),
        rule(nuget_packages_texts, {{Profile, ".nuget/packages"}}, not_selected),
        rule(launcher_texts, {{LocalAppData, "Steam/htmlcache"},
                              {LocalAppData, "EpicGamesLauncher/Saved/webcache"},
                              {LocalAppData, "EpicGamesLauncher/Saved/webcache_4147"},
                              {LocalAppData, "EpicGamesLauncher/Saved/webcache_4430"},
                              {LocalAppData, "Battle.net/BrowserCache"}}),
        rule(editor_log_texts, {{RoamingAppData, "Code/logs"}, {RoamingAppData, "VSCodium/logs"}}),
        // Only the shell knows the Recycle Bin of every drive: no folders to walk.
        {"trash", "Recycle Bin",
         "Files you deleted to the Recycle Bin. Emptying it deletes them for good.", System, {},
         0, not_selected, CategoryKind::Trash},
    };
    // The same object on each call, so pointers to its rules stay good until the program's static
    // objects are destroyed.
    return rules;
}

// Uses the same base names with their Linux meaning: LocalAppData is the cache folder and
// RoamingAppData the config folder. This is why one browser may have roots under both, with its
// disk cache in the first and GPUCache inside the profile in the second. Unlike the Windows entry,
// the trash here lists real folders as well as carrying the Trash kind.
const std::vector<CleaningRule>& freedesktop_catalogue() {
    // Entries in plain braces follow CleaningRule's field order; leaving out the last two gives a
    // ticked Files category. In session_logs the empty pattern means the home folder itself,
    // limited to names like ".xsession-errors.old", and "*.log.old" is needed because "*.log" does
    // not match "Xorg.0.log.old". In flatpak_caches the "*" takes any app folder but the two
    // excepted; a Flatpak root added to another category needs its app's name in that list, or its
    // bytes count twice.
    static const std::vector<CleaningRule> rules{
        rule(temp_texts, {{Temp, ""}}),
        rule(crash_texts, linux_crash_text, {{FileSystemRoot, "var/crash"}}),
        rule(shader_texts, linux_shader_text,
             {{LocalAppData, "mesa_shader_cache"},
              {LocalAppData, "mesa_shader_cache_db"},
              {LocalAppData, "nvidia/GLCache"},
              {Profile, ".nv/GLCache"}}),
        rule(chrome_texts,
             {{LocalAppData, "google-chrome/*/Cache"},
              {LocalAppData, "google-chrome/*/Code Cache"},
              {LocalAppData, "chromium/*/Cache"},
              {LocalAppData, "chromium/*/Code Cache"},
              {RoamingAppData, "google-chrome/*/GPUCache"},
              {RoamingAppData, "chromium/*/GPUCache"},
              // Chromium as a snap and as a Flatpak: its cache folder inside the sandbox.
              {Profile, "snap/chromium/common/.cache/chromium/*/Cache"},
              {Profile, "snap/chromium/common/.cache/chromium/*/Code Cache"},
              {Profile, ".var/app/org.chromium.Chromium/cache/chromium/*/Cache"},
              {Profile, ".var/app/org.chromium.Chromium/cache/chromium/*/Code Cache"}}),
        rule(edge_texts, {{LocalAppData, "microsoft-edge/*/Cache"},
                          {LocalAppData, "microsoft-edge/*/Code Cache"},
                          {RoamingAppData, "microsoft-edge/*/GPUCache"}}),
        rule(brave_texts, {{LocalAppData, "BraveSoftware/Brave-Browser/*/Cache"},
                           {LocalAppData, "BraveSoftware/Brave-Browser/*/Code Cache"}}),
        rule(firefox_texts,
             {{LocalAppData, "mozilla/firefox/*/cache2"},
              {Profile, "snap/firefox/common/.cache/mozilla/firefox/*/cache2"},
              {Profile, ".var/app/org.mozilla.firefox/cache/mozilla/firefox/*/cache2"}}),
        rule(app_texts, {{RoamingAppData, "discord/Cache"},
                         {RoamingAppData, "discord/Code Cache"},
                         {RoamingAppData, "Code/Cache"},
                         {RoamingAppData, "Code/CachedData"},
                         {RoamingAppData, "Microsoft/Microsoft Teams/Cache"},
                         {RoamingAppData, "Slack/Cache"}}),
        rule(spotify_texts, {{LocalAppData, "spotify/Data"}}),
        rule(downloads_texts, {{Downloads, ""}}, not_selected),
        rule(dev_texts,
             {{Profile, ".npm/_cacache"}, {LocalAppData, "pip"}, {LocalAppData, "yarn"}}),

        // The freedesktop thumbnail cache: normal/, large/, x-large/, xx-large/, fail/.
        rule(thumbnail_texts, {{LocalAppData, "thumbnails"}}),
        // The display manager's session log and Xorg's own logs; a week is kept for whoever is
        // chasing a problem, and the running session's log is held open and skipped.
        {"session_logs", "Desktop session logs",
         "Logs of past desktop sessions and of the X server older than a week.", System,
         {{Profile, "", ".xsession-errors*"},
          {DataHome, "xorg", "*.log"},
          {DataHome, "xorg", "*.log.old"}},
         168},
        // Tracker 3 (and 2 before it) rebuild their index from the files themselves. The font
        // cache is left alone: it rebuilds slowly and is small.
        {"search_index", "Desktop search index cache",
         "The file search index of the desktop. It is rebuilt in the background.", System,
         {{LocalAppData, "tracker3"}, {LocalAppData, "tracker"}}, 0},
        rule(vivaldi_texts, {{LocalAppData, "vivaldi/*/Cache"},
                             {LocalAppData, "vivaldi/*/Code Cache"},
                             {RoamingAppData, "vivaldi/*/GPUCache"}}),
        // Opera uses its profile folder itself, without profiles below it.
        rule(opera_texts, {{LocalAppData, "opera/Cache"},
                           {LocalAppData, "opera/Code Cache"},
                           {RoamingAppData, "opera/GPUCache"}}),
        rule(thunderbird_texts,
             {{LocalAppData, "thunderbird/*/cache2"},
              {Profile, ".thunderbird/*/cache2"},
              {Profile, "snap/thunderbird/common/.cache/thunderbird/*/cache2"}}),
        rule(electron_texts, {{RoamingAppData, "Signal/Cache"},
                              {RoamingAppData, "Signal/Code Cache"},
                              {RoamingAppData, "Signal/GPUCache"},
                              {RoamingAppData, "Element/Cache"},
                              {RoamingAppData, "Element/Code Cache"},
                              {RoamingAppData, "Element/GPUCache"},
                              {RoamingAppData, "obsidian/Cache"},
                              {RoamingAppData, "obsidian/Code Cache"},
                              {RoamingAppData, "obsidian/GPUCache"}}),
        // Each Flatpak app's $XDG_CACHE_HOME. Firefox and Chromium are left to their own
        // categories above, so their caches are not counted twice.
        {"flatpak_caches", "Flatpak app caches",
         "Caches of apps installed with Flatpak. They rebuild on next launch.", Apps,
         {{Profile, ".var/app/*/cache", {}, {"org.mozilla.firefox", "org.chromium.Chromium"}}},
         0},
        rule(go_texts, {{LocalAppData, "go-build"}}),
        rule(cargo_texts, {{Profile, ".cargo/registry/cache"}, {Profile, ".cargo/git/db"}}),
        rule(gradle_texts, {{Profile, ".gradle/caches"}}),
        // ccache 4 uses the XDG cache folder, older versions ~/.ccache.
        {"ccache", "ccache compiler cache",
         "Cached compiler output. Builds fill it again.", Developer,
         {{LocalAppData, "ccache"}, {Profile, ".ccache"}}, 0},
        rule(python_texts, {{LocalAppData, "pipenv"},
                            {LocalAppData, "pypoetry/cache"},
                            {LocalAppData, "pypoetry/artifacts"}}),
        // Not the IDE's whole system folder: it holds Local History, the user's own record of
        // past file versions.
        rule(jetbrains_texts, {{LocalAppData, "JetBrains/*/caches"},
                               {LocalAppData, "JetBrains/*/index"},
                               {LocalAppData, "JetBrains/*/log"}}),
        rule(maven_texts, {{Profile, ".m2/repository"}}, not_selected),
        // The browsers keep their profiles, service workers included, in the config folder.
        rule(service_worker_texts,
             {{RoamingAppData, "google-chrome/*/Service Worker/CacheStorage"},
              {RoamingAppData, "chromium/*/Service Worker/CacheStorage"},
              {RoamingAppData, "microsoft-edge/*/Service Worker/CacheStorage"},
              {RoamingAppData, "BraveSoftware/Brave-Browser/*/Service Worker/CacheStorage"}}),
        rule(intellisense_texts, {{LocalAppData, "vscode-cpptools/ipch"}}),
        // On Linux NuGet keeps its HTTP cache in the data folder.
        rule(nuget_http_texts, {{DataHome, "NuGet/v3-cache"}, {DataHome, "NuGet/http-cache"}}),
        rule(nuget_packages_texts, {{Profile, ".nuget/packages"}}, not_selected),
        rule(launcher_texts, {{DataHome, "Steam/config/htmlcache"}}),
        rule(editor_log_texts, {{RoamingAppData, "Code/logs"}, {RoamingAppData, "VSCodium/logs"}}),
        // The home trash. info/ goes with files/ when the Trash is emptied.
        {"trash", "Trash", "Files you moved to the Trash. Emptying it deletes them for good.",
         System, {{DataHome, "Trash/files"}, {DataHome, "Trash/expunged"}}, 0, not_selected,
         CategoryKind::Trash},
    };
    // Shared and const like the Windows table, so a caller that wants to alter a rule has to copy
    // it first.
    return rules;
}

// The entry point for callers that know the layout but not the tables. The layout is a parameter
// and not a compile-time choice, so either table can be had on either system.
const std::vector<CleaningRule>& catalogue(platform::FolderLayout layout) {
    // Any layout other than Windows gets the freedesktop table. Only the table chosen is built by
    // this call.
    return layout == platform::FolderLayout::Windows ? windows_catalogue()
                                                     : freedesktop_catalogue();
}

}  // namespace klarix::rules
