#include "rules/catalogue.hpp"

namespace klarix::rules {
namespace {

using enum BaseFolder;

constexpr std::string_view browser_cache_text =
    "Cached web content. Logins and history are not touched.";

// Texts shared by both catalogues, so the two can never drift apart.
struct Texts {
    std::string_view id, name, description;
    CategoryGroup group;
    std::uint64_t min_age_hours;
};

constexpr Texts temp_texts{"temp", "Temporary files",
                           "Files apps left in your temp folder more than 24 hours ago.",
                           CategoryGroup::System, 24};
constexpr Texts crash_texts{"crash_dumps", "Crash dumps & error reports",
                            "Diagnostic dumps and Windows Error Reporting archives.",
                            CategoryGroup::System, 0};
constexpr Texts shader_texts{"shader_cache", "Graphics shader caches",
                             "DirectX/GPU shader caches. They rebuild automatically.",
                             CategoryGroup::System, 24};
constexpr Texts chrome_texts{
    "chrome", "Google Chrome cache",
    "Cached web content. Close Chrome first for best results. Logins and history are not "
    "touched.",
    CategoryGroup::Browsers, 0};
constexpr Texts edge_texts{"edge", "Microsoft Edge cache", browser_cache_text,
                           CategoryGroup::Browsers, 0};
constexpr Texts brave_texts{"brave", "Brave cache", browser_cache_text, CategoryGroup::Browsers, 0};
constexpr Texts firefox_texts{"firefox", "Firefox cache", browser_cache_text,
                              CategoryGroup::Browsers, 0};
constexpr Texts app_texts{"app_caches", "App caches (Discord, Teams, VS Code, Spotify)",
                          "Caches from popular desktop apps. They rebuild on next launch.",
                          CategoryGroup::Apps, 0};
constexpr Texts spotify_texts{"spotify", "Spotify offline cache",
                              "Streaming cache (not your downloaded playlists).",
                              CategoryGroup::Apps, 0};
constexpr Texts downloads_texts{"downloads", "Old Downloads",
                                "Files in your Downloads folder older than 30 days.",
                                CategoryGroup::System, 720};
constexpr Texts dev_texts{"dev_caches", "Developer package caches",
                          "npm, pip and Yarn download caches. Packages re-download when needed.",
                          CategoryGroup::Developer, 0};

CleaningRule rule(const Texts& t, std::vector<FolderPattern> patterns) {
    return {t.id, t.name, t.description, t.group, std::move(patterns), t.min_age_hours};
}

}  // namespace

std::string_view group_text(CategoryGroup group) {
    switch (group) {
        case CategoryGroup::System:
            return "system";
        case CategoryGroup::Browsers:
            return "browsers";
        case CategoryGroup::Apps:
            return "apps";
        case CategoryGroup::Developer:
            return "developer";
    }
    return "system";
}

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
        rule(downloads_texts, {{Downloads, ""}}),
        rule(dev_texts, {{LocalAppData, "npm-cache/_cacache"},
                         {LocalAppData, "pip/cache"},
                         {LocalAppData, "Yarn/Cache"}}),
    };
    return rules;
}

const std::vector<CleaningRule>& freedesktop_catalogue() {
    static const std::vector<CleaningRule> rules{
        rule(temp_texts, {{Temp, ""}}),
        rule(crash_texts, {{FileSystemRoot, "var/crash"}}),
        rule(shader_texts, {{LocalAppData, "mesa_shader_cache"},
                            {LocalAppData, "mesa_shader_cache_db"},
                            {LocalAppData, "nvidia/GLCache"},
                            {Profile, ".nv/GLCache"}}),
        rule(chrome_texts, {{LocalAppData, "google-chrome/*/Cache"},
                            {LocalAppData, "google-chrome/*/Code Cache"},
                            {LocalAppData, "chromium/*/Cache"},
                            {LocalAppData, "chromium/*/Code Cache"},
                            {RoamingAppData, "google-chrome/*/GPUCache"},
                            {RoamingAppData, "chromium/*/GPUCache"}}),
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
        rule(downloads_texts, {{Downloads, ""}}),
        rule(dev_texts,
             {{Profile, ".npm/_cacache"}, {LocalAppData, "pip"}, {LocalAppData, "yarn"}}),
    };
    return rules;
}

const std::vector<CleaningRule>& catalogue(platform::FolderLayout layout) {
    return layout == platform::FolderLayout::Windows ? windows_catalogue()
                                                     : freedesktop_catalogue();
}

}  // namespace klarix::rules
