/*
 * Builds the list of installed applications, from registry uninstall keys or from dpkg's database
 * and Flatpak's folders, and works out which Flatpak runtimes a removal would leave behind.
 * installed_apps picks the source by the record store; the readers append records to one vector,
 * which sort_and_merge orders and thins at the end. Since the merge keeps the first of equal
 * names, reading order decides which record survives: dpkg before Flatpak, and installations in
 * the order they are given. A source that cannot be opened adds nothing and does not fail the
 * list. Ids and package names are checked before they become part of a path or an uninstall
 * command.
 */
#include "registry/apps.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "platform/desktop_entry.hpp"
#include "registry/package_removal.hpp"
#include "registry/value_text.hpp"

namespace klarix::registry {
namespace fs = std::filesystem;
namespace reg = platform::registry;

bool is_listed_app(std::string_view name, std::string_view uninstall_string) {
    return !name.empty() && !uninstall_string.empty() && !name.starts_with("KB");
}

void sort_and_merge(std::vector<InstalledApp>& apps) {
    // std::string compares as unsigned bytes, so this is the byte order of the UTF-8 names.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const InstalledApp& a, const InstalledApp& b) { return a.name < b.name; });
    // std::unique drops only neighbours that are equal, so the sort must come first, and it must
    // be stable for the earliest read to win. Records B(first), A, B(second) sort to A, B(first),
    // B(second), and the last one goes.
    auto last =
        std::unique(apps.begin(), apps.end(),
                    [](const InstalledApp& a, const InstalledApp& b) { return a.name == b.name; });
    apps.erase(last, apps.end());
}

namespace {

// A missing value and one that value_text cannot turn into text both give "", so an optional
// detail never keeps a program off the list.
std::string text_or_empty(const reg::Key& key, std::string_view name) {
    if (auto value = key.value(name))
        if (auto text = value_text(*value)) return *text;
    return {};
}

std::optional<InstalledApp> read_registration(const reg::Key& parent, const std::string& id) {
    auto key = parent.open_subkey(id, reg::Access::Read);
    if (!key) return std::nullopt;
    std::string name = text_or_empty(*key, "DisplayName");
    auto uninstall = key->value("UninstallString");
    if (!uninstall) return std::nullopt;
    auto uninstall_text = value_text(*uninstall);
    if (!uninstall_text || !is_listed_app(name, *uninstall_text)) return std::nullopt;
    InstalledApp app;
    app.id = id;
    app.name = std::move(name);
    app.publisher = text_or_empty(*key, "Publisher");
    app.version = text_or_empty(*key, "DisplayVersion");
    app.install_date = text_or_empty(*key, "InstallDate");
    // The registry value counts KiB. It is widened to 64 bits before the multiplication, so
    // 5000000 gives 5120000000 instead of wrapping at 32 bits. A value that is not a number counts
    // as 0.
    if (auto size = key->value("EstimatedSize"))
        app.estimated_size = std::uint64_t{value_number(*size).value_or(0)} * 1024;
    app.uninstall_string = std::move(*uninstall_text);
    return app;
}

}  // namespace

std::vector<InstalledApp> read_registry_apps(std::span<const RegistryLocation> sources) {
    std::vector<InstalledApp> apps;
    for (const auto& source : sources) {
        auto key = reg::Key::open(source.root, source.path, reg::Access::Read);
        // A location that is absent or cannot be opened is passed over, and the others are still
        // read.
        if (!key) continue;
        for (const auto& id : key->subkey_names())
            if (auto app = read_registration(*key, id)) apps.push_back(std::move(*app));
    }
    sort_and_merge(apps);
    return apps;
}

// ---- Linux: the package database and Flatpak ----

namespace {

using Paragraph = std::map<std::string, std::string, std::less<>>;

// dpkg's status file: paragraphs of "Field: value" lines, separated by blank lines; lines that
// start with white space continue the previous field and are not needed here.
std::vector<Paragraph> read_paragraphs(const fs::path& file) {
    std::vector<Paragraph> paragraphs;
    std::ifstream in(file, std::ios::binary);
    if (!in) return paragraphs;
    Paragraph current;
    std::string line;
    // Ends a paragraph. Several blank lines in a row add no empty paragraphs, and the clear is
    // needed because a moved-from map has no guaranteed content.
    auto finish = [&] {
        if (!current.empty()) paragraphs.push_back(std::move(current));
        current.clear();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // This test must precede the one for continuation lines: a line of spaces alone would
        // otherwise pass for a continuation and join two paragraphs. It also ensures that the line
        // has a first character below.
        if (line.find_first_not_of(" \t") == line.npos) {
            finish();
            continue;
        }
        if (line.front() == ' ' || line.front() == '\t') continue;
        // Only the first colon separates, so "Version: 1:2.3-1" gives the field "Version" with the
        // value "1:2.3-1".
        auto colon = line.find(':');
        if (colon == line.npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // For a value that is empty by now the search gives npos, and npos + 1 wraps to 0, so the
        // erase is still valid.
        value.erase(value.find_last_not_of(" \t") + 1);
        current[line.substr(0, colon)] = std::move(value);
    }
    // The last paragraph may end with the file instead of a blank line.
    finish();
    return paragraphs;
}

std::string field(const Paragraph& paragraph, std::string_view name) {
    auto it = paragraph.find(name);
    return it != paragraph.end() ? it->second : std::string();
}

// "install ok installed", "hold ok installed": the last word is the package's state.
bool is_installed(const Paragraph& paragraph) {
    std::string status = field(paragraph, "Status");
    // The space before the word matters: "install ok half-installed" and "deinstall ok
    // not-installed" end in "installed" too, but must not count.
    return status.ends_with(" installed");
}

// Flatpak application ids: dot-separated elements of letters, digits, '_' and '-'. An id that
// begins with '-' would be read as an option by the uninstall command ("--all"), so none may.
bool is_flatpak_id(std::string_view id) {
    if (id.empty() || id.front() == '.' || id.front() == '-' || id.back() == '.') return false;
    // With no '/' allowed, and dots neither first, last nor doubled, an accepted id is always a
    // single path component and never "." or "..". The callers rely on this when they append ids
    // to an installation's path.
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return id.find("..") == id.npos;
}

// "Jane Doe <jane@example.org>" -> "Jane Doe".
std::string maintainer_name(std::string_view maintainer) {
    // Without a '<' the search gives npos, and the whole text is kept.
    maintainer = maintainer.substr(0, maintainer.find('<'));
    while (!maintainer.empty() && (maintainer.back() == ' ' || maintainer.back() == '\t'))
        maintainer.remove_suffix(1);
    return std::string(maintainer);
}

std::uint64_t installed_bytes(std::string_view kibibytes) {
    std::uint64_t number = 0;
    if (kibibytes.empty()) return 0;
    for (char c : kibibytes) {
        // One character that is not a digit voids the whole number: "2048" gives 2097152 bytes,
        // "2048k" gives 0.
        if (c < '0' || c > '9') return 0;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number * 1024;
}

// The name of the first desktop application a package installs into the applications folder,
// or "" when it ships none (libraries, tools, services, entries that are never shown).
std::string application_name(const fs::path& list_file, const fs::path& applications) {
    constexpr std::string_view folder = "/usr/share/applications/";
    std::ifstream in(list_file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.starts_with(folder) || !line.ends_with(".desktop")) continue;
        // The list's fixed folder is cut off and the rest is looked up in `applications`, which
        // may be a different folder. "/usr/share/applications/a.desktop" becomes "a.desktop"
        // there.
        std::string file = line.substr(folder.size());
        // Entries in subfolders are not considered.
        if (file.find('/') != file.npos) continue;
        auto entry = platform::read_desktop_entry(applications / file);
        if (entry && entry->type == "Application" && !entry->hidden && !entry->no_display &&
            !entry->name.empty())
            return entry->name;
    }
    return {};
}

std::optional<fs::path> package_list_file(const fs::path& info, const std::string& package,
                                          const std::string& architecture) {
    // With an error code the checks report a failure as "not a file" instead of throwing.
    std::error_code ignored;
    fs::path plain = info / (package + ".list");
    if (fs::is_regular_file(plain, ignored)) return plain;
    // Packages that can be installed for several architectures keep "PACKAGE:ARCH.list".
    fs::path qualified = info / (package + ":" + architecture + ".list");
    if (!architecture.empty() && fs::is_regular_file(qualified, ignored)) return qualified;
    return std::nullopt;
}

void read_dpkg_apps(const PackageSources& sources, std::vector<InstalledApp>& apps) {
    for (const auto& paragraph : read_paragraphs(sources.dpkg_status)) {
        std::string package = field(paragraph, "Package");
        // The package name goes into the list file's path and the removal command below, so it is
        // checked before either is built.
        if (!is_installed(paragraph) || !is_package_name(package)) continue;
        auto list = package_list_file(sources.dpkg_info, package, field(paragraph, "Architecture"));
        if (!list) continue;
        std::string name = application_name(*list, sources.applications);
        if (name.empty()) continue;
        // The values are positional and must follow the member order of InstalledApp. The date is
        // the last write time of the package's list file.
        apps.push_back({package, name, maintainer_name(field(paragraph, "Maintainer")),
                        field(paragraph, "Version"), install_date_of(*list),
                        installed_bytes(field(paragraph, "Installed-Size")),
                        std::string(apt_remove_prefix) + package});
    }
}

// What a deployment's files take: the sizes of the plain files below it, links not followed
// (Flatpak records no size of its own). An unreadable folder counts what could be read.
std::uint64_t deployment_bytes(const fs::path& deployment) {
    std::uint64_t bytes = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(deployment, fs::directory_options::skip_permission_denied,
                                        error);
    for (fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // is_regular_file follows links, so the second test is what keeps linked files out of the
        // sum.
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) {
            auto size = it->file_size(ignored);
            // On failure file_size returns the largest possible value, which must not reach the
            // sum.
            if (!ignored) bytes += size;
        }
    }
    return bytes;
}

void read_flatpak_apps(const fs::path& installation, std::vector<InstalledApp>& apps) {
    std::error_code error;
    std::vector<std::string> ids;
    for (fs::directory_iterator it(installation / "app", error), end; !error && it != end;
         it.increment(error))
        ids.push_back(it->path().filename().string());
    // Directory order is unspecified. Sorting the ids makes the merge keep the same entry on every
    // run when two applications share a name.
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) {
        if (!is_flatpak_id(id)) continue;
        fs::path active = installation / "app" / id / "current" / "active";
        auto entry = platform::read_desktop_entry(active / "export" / "share" / "applications" /
                                                  (id + ".desktop"));
        // An application is listed only if its current deployment exports a desktop file named
        // after its id, with a name in it.
        if (!entry || entry->name.empty()) continue;
        // "--" ends the options: whatever the id is, it is taken as the application to remove.
        apps.push_back({id, entry->name, "", "", install_date_of(active), deployment_bytes(active),
                        std::string(flatpak_remove_prefix) + id});
    }
}

// The runtime each deployment (every architecture and branch) of each application names, by
// application id.
using RuntimesByApp = std::map<std::string, std::set<std::string>, std::less<>>;

// "ID/ARCH/BRANCH", each part a plain name: it becomes a path below an installation.
bool is_runtime_ref(std::string_view ref) {
    int parts = 0;
    while (true) {
        auto end = ref.find('/');
        std::string_view part = ref.substr(0, end);
        // An empty part is refused, so "a/b/" fails at its third part, while "a/b" passes here and
        // fails the count at the end.
        if (part.empty() || part == "." || part == ".." || !is_flatpak_id(part)) return false;
        ++parts;
        if (end == ref.npos) break;
        ref.remove_prefix(end + 1);
    }
    return parts == 3;
}

RuntimesByApp runtimes_by_app(std::span<const fs::path> installations) {
    RuntimesByApp used;
    for (const auto& installation : installations) {
        std::error_code error;
        for (fs::directory_iterator app(installation / "app", error), end; !error && app != end;
             app.increment(error)) {
            std::string id = app->path().filename().string();
            if (!is_flatpak_id(id)) continue;
            // Each level has its own error code, so an unreadable application or architecture
            // folder ends only its own loop.
            std::error_code inner;
            for (fs::directory_iterator arch(app->path(), inner); !inner && arch != end;
                 arch.increment(inner)) {
                // "current" leads straight to a deployment (current/active), not to a folder of
                // branches as an architecture does.
                if (arch->path().filename() == "current") continue;
                std::error_code deeper;
                for (fs::directory_iterator branch(arch->path(), deeper); !deeper && branch != end;
                     branch.increment(deeper)) {
                    auto runtime = platform::read_key_file_text(
                        branch->path() / "active" / "metadata", "Application", "runtime");
                    // Deployments of one id in several installations add to the same set.
                    if (runtime && is_runtime_ref(*runtime)) used[id].insert(*runtime);
                }
            }
        }
    }
    return used;
}

}  // namespace

std::optional<std::string> flatpak_app_of(std::string_view uninstall_string) {
    if (!uninstall_string.starts_with(flatpak_remove_prefix)) return std::nullopt;
    std::string_view id = uninstall_string.substr(flatpak_remove_prefix.size());
    // The same check as when the list was made, so an id followed by further words is refused
    // because of the space.
    if (!is_flatpak_id(id)) return std::nullopt;
    return std::string(id);
}

std::vector<std::string> runtimes_left_unused(std::span<const fs::path> installations,
                                              std::string_view id) {
    auto used = runtimes_by_app(installations);
    auto own = used.find(id);
    // The application's runtimes come from its deployed metadata, so this must be asked before the
    // uninstall; afterwards the answer is empty.
    if (own == used.end()) return {};
    std::vector<std::string> unused;
    for (const auto& runtime : own->second) {
        bool shared = std::any_of(used.begin(), used.end(), [&](const auto& other) {
            // Comparing ids keeps the application's own deployments in other installations from
            // counting as another user.
            return other.first != id && other.second.contains(runtime);
        });
        // "ID/ARCH/BRANCH" names runtime/ID/ARCH/BRANCH of an installation.
        bool installed = std::any_of(installations.begin(), installations.end(), [&](const auto& i) {
            std::error_code ignored;
            return fs::is_directory(i / "runtime" / runtime, ignored);
        });
        // If A names R1 and R2 and B names R2, then removing A reports R1 alone, provided that R1
        // is installed.
        if (!shared && installed) unused.push_back(runtime);
    }
    return unused;
}

std::string install_date_of(const fs::path& file) {
    std::error_code error;
    auto written = fs::last_write_time(file, error);
    if (error) return {};
    // The file clock's epoch depends on the library, so the time is converted to system time
    // before the calendar date is taken.
    auto since_epoch = std::chrono::file_clock::to_sys(written);
    std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(since_epoch)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

PackageSources package_sources_from_environment() {
    PackageSources sources{"/var/lib/dpkg/status",
                           "/var/lib/dpkg/info",
                           "/usr/share/applications",
                           {"/var/lib/flatpak"}};
    // With an empty data folder the path would be plain "flatpak", relative to the working
    // directory.
    if (fs::path data = xdg_data_home(); !data.empty())
        sources.flatpak_installations.push_back(data / "flatpak");
    return sources;
}

std::vector<InstalledApp> read_package_apps(const PackageSources& sources) {
    std::vector<InstalledApp> apps;
    read_dpkg_apps(sources, apps);
    for (const auto& installation : sources.flatpak_installations)
        read_flatpak_apps(installation, apps);
    sort_and_merge(apps);
    return apps;
}

std::vector<InstalledApp> installed_apps() {
    switch (reg::record_store()) {
        case reg::RecordStore::Registry:
            return read_registry_apps(uninstall_locations());
        case reg::RecordStore::DesktopFiles:
            return read_package_apps(package_sources_from_environment());
    }
    return {};
}

}  // namespace klarix::registry
