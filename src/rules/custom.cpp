#include "rules/custom.hpp"

#include <algorithm>
#include <vector>

#include "platform/files.hpp"
#include "rules/selection.hpp"

namespace klarix::rules {
namespace {

using platform::Path;

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The named components of a path: no root, no empty element of a trailing separator, "."
// dropped and ".." taking back the one before (the folder is compared as it will be walked).
std::vector<std::string> components(const Path& path, platform::FolderLayout layout) {
    std::vector<std::string> out;
    for (const auto& part : path.relative_path()) {
        std::string text = platform::path_text(part);
        if (text.empty() || text == ".") continue;
        if (text == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        if (layout == platform::FolderLayout::Windows)
            for (char& c : text) c = fold(c);
        out.push_back(std::move(text));
    }
    return out;
}

// Whether `inner` is `outer` or lies below it.
bool at_or_below(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
    if (inner.size() < outer.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i)
        if (inner[i] != outer[i]) return false;
    return true;
}

}  // namespace

std::optional<std::string> custom_folder_refusal(const Path& given,
                                                 const platform::UserFolders& folders,
                                                 const Path& settings_file,
                                                 platform::FolderLayout layout) {
    if (given.empty() || !platform::is_absolute_path(given))
        return "Choose a folder by its full path.";
    const Path folder = platform::without_trailing_separators(given);
    const auto self = components(folder, layout);
    // The root name (drive) must match too where there is one.
    auto same_root = [&](const Path& other) {
        std::string a = platform::path_text(folder.root_name());
        std::string b = platform::path_text(other.root_name());
        if (layout == platform::FolderLayout::Windows) {
            for (char& c : a) c = fold(c);
            for (char& c : b) c = fold(c);
        }
        return a == b;
    };
    if (self.empty()) return "A whole drive cannot be cleaned as one folder.";

    if (folders.profile && same_root(*folders.profile)) {
        const auto home = components(*folders.profile, layout);
        if (self == home) return "Your home folder itself cannot be cleaned. Choose a folder inside it.";
        if (at_or_below(home, self))
            return "This folder holds your home folder. Choose a folder inside your home.";
    }

    // The folders the root safety check protects.
    const std::optional<Path>* own[] = {&folders.documents, &folders.desktop,
                                        &folders.pictures,  &folders.videos,
                                        &folders.music,     &folders.roaming_app_data,
                                        &folders.local_app_data};
    std::vector<Path> protected_folders;
    for (const auto* entry : own)
        if (*entry) protected_folders.push_back(**entry);
    for (const auto& entry : folders.system_protected) protected_folders.push_back(entry);
    for (const auto& entry : protected_folders) {
        if (!same_root(entry)) continue;
        const auto other = components(entry, layout);
        if (other.empty()) continue;  // "/" guards nothing a folder could be above
        if (self == other)
            return "This folder is protected: " + platform::path_text(entry) +
                   " cannot be cleaned as a whole.";
        if (at_or_below(other, self))
            return "This folder holds a protected folder (" + platform::path_text(entry) +
                   "). Choose a folder inside it instead.";
    }

    if (!settings_file.empty() && same_root(settings_file) &&
        at_or_below(components(settings_file.parent_path(), layout), self))
        return "This folder holds Klarix's settings. Choose another folder.";

    // The text above cannot see links, drive aliases or short names: the folder as it really
    // lies is compared by identity with everything it may not hold.
    if (!settings_file.empty()) {
        auto self_chain = platform::folder_chain(platform::without_trailing_separators(folder));
        auto settings_chain = platform::folder_chain(settings_file.parent_path());
        if (self_chain && settings_chain &&
            std::find(settings_chain->begin(), settings_chain->end(), self_chain->front()) !=
                settings_chain->end())
            return "This folder holds Klarix's settings. Choose another folder.";
    }
    if (auto refusal = identity_refusal(folder, folders))
        return *refusal + " Choose a folder inside your home that holds none of them.";
    return std::nullopt;
}

std::string custom_category_id(std::uint64_t id) { return "custom:" + std::to_string(id); }

}  // namespace klarix::rules
