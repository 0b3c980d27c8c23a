#include "rules/keep.hpp"

#include "platform/app_files.hpp"
#include "platform/files.hpp"

namespace klarix::rules {
namespace {

constexpr Path::value_type separator = Path::preferred_separator;

}  // namespace

Path::string_type KeepList::key(const Path& path) {
    Path::string_type text = path.root_name().native();
    if (path.has_root_directory()) text += separator;
    bool first = true;
    for (const Path& part : path.relative_path()) {
        const auto& name = part.native();
        if (name.empty() || part == ".") continue;
        if (!first) text += separator;
        text += name;
        first = false;
    }
    return platform::path_compare_form(std::move(text));
}

KeepList::KeepList(const std::vector<Path>& paths) {
    for (const Path& path : paths) {
        // Another spelling of the same place (a drive alias, a short name) keeps it too: the
        // walks list roots by the same resolved spelling.
        Path::string_type k = key(platform::resolved_spelling(path));
        if (k.empty()) continue;
        auto last = k.find_last_of(separator);
        m_names.insert(last == Path::string_type::npos ? k : k.substr(last + 1));
        m_keys.insert(std::move(k));
    }
}

bool KeepList::covers(const Path& path) const {
    if (m_keys.empty()) return false;
    const Path::string_type text = key(path);
    for (const auto& kept : m_keys) {
        if (text.size() < kept.size() || text.compare(0, kept.size(), kept) != 0) continue;
        // Equal, or the kept path ends where a component of `path` ends.
        if (text.size() == kept.size() || kept.back() == separator ||
            text[kept.size()] == separator)
            return true;
    }
    return false;
}

bool KeepList::holds(const Path& folder, const Path::string_type& name) const {
    if (m_keys.empty() || !m_names.contains(platform::path_compare_form(name))) return false;
    return m_keys.contains(key(folder / name));
}

}  // namespace klarix::rules
