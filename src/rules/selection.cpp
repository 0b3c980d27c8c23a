#include "rules/selection.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/files.hpp"

namespace klarix::rules {
namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = fold(c);
    return out;
}

std::string without_trailing_separators(std::string text) {
    constexpr char separator = static_cast<char>(Path::preferred_separator);
    while (!text.empty() && text.back() == separator) text.pop_back();
    return text;
}

const std::optional<Path>& base_path(BaseFolder base, const platform::UserFolders& folders) {
    switch (base) {
        case BaseFolder::Temp:
            return folders.temp;
        case BaseFolder::LocalAppData:
            return folders.local_app_data;
        case BaseFolder::RoamingAppData:
            return folders.roaming_app_data;
        case BaseFolder::Downloads:
            return folders.downloads;
        case BaseFolder::Profile:
            return folders.profile;
        case BaseFolder::FileSystemRoot:
            return folders.file_system_root;
        case BaseFolder::DataHome:
            return folders.data_home;
    }
    return folders.temp;
}

// Path components that name something: not the drive or share, not the root separator, not
// "." or "..", not the empty element a trailing separator leaves.
std::size_t name_components(const Path& folder) {
    std::size_t count = 0;
    Path relative = folder.relative_path();
    for (const auto& part : relative) {
        const auto& text = part.native();
        if (text.empty() || part == "." || part == "..") continue;
        ++count;
    }
    return count;
}

// On Windows "\\server\share" is the root of a network drive, as "C:\" is of a local one,
// whether or not the path library reads the server as the path's root name (and its
// normal form may fold the two leading separators into one).
bool names_a_share(const Path& folder) {
    constexpr bool backslash_system = Path::preferred_separator == '\\';
    const auto& text = folder.native();
    auto is_separator = [](auto c) { return c == '\\' || c == '/'; };
    return backslash_system && folder.root_name().empty() && text.size() > 2 &&
           is_separator(text[0]) && is_separator(text[1]);
}

class Selection final : public platform::WalkVisitor {
  public:
    Selection(std::uint64_t min_age_hours, std::int64_t cutoff, const KeepList& keep,
              const std::function<void(const SelectedFile&)>& each,
              const std::atomic<bool>* stop = nullptr, std::string_view names = {},
              WalkErrors* errors = nullptr)
        : m_min_age_hours(min_age_hours), m_cutoff(cutoff), m_keep(keep), m_each(each),
          m_stop(stop), m_names(names), m_errors(errors) {}

    void failed(const Path&, const platform::Entry& entry) override {
        if (m_errors != nullptr) m_errors->count(entry.error);
    }

    platform::Descend entry(const Path& folder, const platform::Entry& entry) override {
        // Once stopped, nothing more is entered or delivered: the walk only runs out.
        if (m_stop != nullptr && m_stop->load(std::memory_order_relaxed))
            return platform::Descend::No;
        if (m_keep.holds(folder, entry.name)) return platform::Descend::No;
        switch (judge(entry, m_min_age_hours, m_cutoff, m_names)) {
            case Verdict::Enter:
                return platform::Descend::Yes;
            case Verdict::Select:
                m_each(SelectedFile{folder, entry});
                return platform::Descend::No;
            case Verdict::PassOver:
                return platform::Descend::No;
        }
        return platform::Descend::No;
    }
    bool wants_left() const override { return false; }

  private:
    std::uint64_t m_min_age_hours;
    std::int64_t m_cutoff;
    const KeepList& m_keep;
    const std::function<void(const SelectedFile&)>& m_each;
    const std::atomic<bool>* m_stop;
    std::string_view m_names;
    WalkErrors* m_errors;
};

// Whether the name of a listed entry matches a file pattern.
bool name_matches(std::string_view names, const platform::Entry& entry) {
    return wildcard_match(names, platform::path_text(Path(entry.name)));
}

// Whether `folder` directly holds a plain file (not a link) whose name matches.
bool holds_matching_file(const Path& folder, std::string_view names,
                         const platform::FileSystem& files) {
    bool found = false;
    files.list(folder, [&](const platform::Entry& entry) {
        if (!found && entry.kind == platform::EntryKind::File && !entry.reparse &&
            name_matches(names, entry))
            found = true;
    });
    return found;
}

}  // namespace

Verdict judge(const platform::Entry& entry, std::uint64_t min_age_hours, std::int64_t cutoff,
              std::string_view names) {
    // The reparse guard: links, junctions and anything carrying the reparse attribute are
    // neither selected nor entered, whatever their tag says (Wine reports no tag).
    if (entry.reparse) return Verdict::PassOver;
    // A root with a file pattern counts only its own matching files; the folder beside them may
    // be the user's home.
    if (!names.empty() &&
        (entry.kind == platform::EntryKind::Folder || !name_matches(names, entry)))
        return Verdict::PassOver;
    if (entry.kind == platform::EntryKind::Folder) return Verdict::Enter;
    // Only plain files of the user: never sockets, fifos or devices, never someone else's
    // file in a shared temporary folder.
    if (entry.kind != platform::EntryKind::File || !entry.owned_by_user) return Verdict::PassOver;
    if (min_age_hours != 0 && entry.write_time > cutoff) return Verdict::PassOver;
    return Verdict::Select;
}

bool wildcard_match(std::string_view component, std::string_view name) {
    // Names reach here as UTF-8 with invalid sequences already replaced.
    std::string pattern = folded(component);
    std::string text = folded(name);
    std::vector<std::string_view> parts;
    std::string_view rest = pattern;
    for (auto star = rest.find('*'); star != std::string_view::npos; star = rest.find('*')) {
        parts.push_back(rest.substr(0, star));
        rest.remove_prefix(star + 1);
    }
    parts.push_back(rest);
    if (parts.size() < 2) return pattern == text;  // no "*": an exact (case-folded) match

    std::size_t position = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (part.empty()) continue;
        if (i == 0) {
            if (!text.starts_with(part)) return false;
            position = part.size();
            continue;
        }
        auto found = text.find(part, position);
        if (found == std::string::npos) return false;
        position = found + part.size();
    }
    return text.ends_with(parts.back());
}

bool same_path(const Path& a, const Path& b) {
    std::string left = without_trailing_separators(platform::path_text(a));
    std::string right = without_trailing_separators(platform::path_text(b));
    return left.size() == right.size() && folded(left) == folded(right);
}

std::vector<Path> expand_pattern(const Path& base, std::string_view pattern,
                                 const platform::FileSystem& files,
                                 const std::vector<std::string_view>& except) {
    std::vector<Path> candidates{base};
    std::string_view rest = pattern;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (component.empty()) continue;

        if (component.find('*') == std::string_view::npos) {
            // Literal components are joined without looking at the disk; the final check
            // below drops what does not exist.
            Path name = platform::path_from_utf8(component);
            for (auto& candidate : candidates) candidate /= name;
            continue;
        }
        std::vector<Path> matched;
        for (const auto& candidate : candidates) {
            files.list(candidate, [&](const platform::Entry& entry) {
                if (entry.kind != platform::EntryKind::Folder || entry.reparse) return;
                Path name(entry.name);
                std::string text = platform::path_text(name);
                if (!wildcard_match(component, text)) return;
                for (auto excluded : except)
                    if (same_path(Path(text), Path(excluded))) return;
                matched.push_back(candidate / name);
            });
        }
        candidates = std::move(matched);
    }
    std::vector<Path> folders;
    for (auto& candidate : candidates)
        if (files.is_directory(candidate)) folders.push_back(std::move(candidate));
    return folders;
}

namespace {

constexpr std::uint64_t hours_per_day = 24;

// The category of a folder the user added. The folder is checked again each time: the home
// or a protected folder may have moved since it was added, and the folder itself may have
// been replaced by a link (which a root's walk would follow).
Category custom_category(const CustomFolder& added, const Machine& machine) {
    const std::uint64_t max_days = std::numeric_limits<std::uint64_t>::max() / hours_per_day;
    Category category{custom_category_id(added.id),
                      added.name,
                      custom_description,
                      CategoryGroup::System,
                      std::min(added.min_age_days, max_days) * hours_per_day,
                      {added.path},
                      true,
                      CategoryKind::Files,
                      {added.subfolders ? std::string() : std::string("*")}};
    category.user_folder = true;
    // A trailing separator would make the link test below look through a link.
    // The folders above it in the spelling the keep list uses; the folder itself is not
    // resolved, or a link put in its place would be looked through.
    const Path stripped = platform::without_trailing_separators(added.path);
    const Path folder = stripped.has_parent_path() && stripped.has_filename()
                            ? platform::resolved_spelling(stripped.parent_path()) / stripped.filename()
                            : stripped;
    category.folders = {folder};
    bool link = false;
    if (auto status = platform::item_status(folder))
        link = status->kind != platform::ItemKind::Folder;
    category.refused = link || custom_folder_refusal(folder, machine.folders,
                                                     machine.settings_file, machine.layout)
                                   .has_value();
    return category;
}

}  // namespace

std::vector<Category> build_categories(const Machine& machine) {
    std::vector<Category> categories;
    for (const CleaningRule& rule : catalogue(machine.layout)) {
        Category category{std::string(rule.id),
                          std::string(rule.name),
                          std::string(rule.description),
                          rule.group,
                          rule.min_age_hours,
                          {},
                          rule.selection == Default::Selected,
                          rule.kind,
                          {}};
        for (const FolderPattern& pattern : rule.patterns) {
            const auto& base = base_path(pattern.base, machine.folders);
            if (!base) continue;
            for (auto& folder :
                 expand_pattern(*base, pattern.pattern, machine.files, pattern.except)) {
                // A folder that only lends a few files is a root only while it holds one:
                // the home of a user without session logs has nothing of this category.
                if (!pattern.files.empty() &&
                    !holds_matching_file(folder, pattern.files, machine.files))
                    continue;
                category.folders.push_back(std::move(folder));
                category.file_patterns.emplace_back(pattern.files);
            }
        }
        categories.push_back(std::move(category));
    }
    for (const CustomFolder& added : machine.custom) categories.push_back(custom_category(added, machine));
    return categories;
}

namespace {

std::vector<Path> protected_folders_of(const platform::UserFolders& folders) {
    std::vector<Path> out;
    for (const auto* entry :
         {&folders.profile, &folders.documents, &folders.desktop, &folders.pictures,
          &folders.videos, &folders.music, &folders.roaming_app_data, &folders.local_app_data})
        if (*entry) out.push_back(**entry);
    out.insert(out.end(), folders.system_protected.begin(), folders.system_protected.end());
    return out;
}

// The chain of a folder that may not exist yet, read from the nearest folder above it that
// does: a place that holds that one would hold the missing folder once it is made. `exists`
// tells whether the chain starts with the folder itself.
std::vector<platform::FileIdentity> chain_of_nearest(const Path& folder, bool* exists = nullptr) {
    Path at = platform::without_trailing_separators(folder.lexically_normal());
    if (exists != nullptr) *exists = false;
    for (int levels = 0; levels < 4096; ++levels) {
        if (auto chain = platform::folder_chain(at)) {
            if (exists != nullptr) *exists = levels == 0;
            return std::move(*chain);
        }
        Path up = at.parent_path();
        if (up.empty() || up == at) break;
        at = std::move(up);
    }
    return {};
}

bool contains(const std::vector<platform::FileIdentity>& chain, const platform::FileIdentity& id) {
    return std::find(chain.begin(), chain.end(), id) != chain.end();
}

// The folders a place to clean is compared with, by identity: every folder that holds a
// protected one (so a place that is one of them holds it), and the folders nothing may be
// cleaned inside. Read once for many roots; a second later it is read again, so a folder made
// or moved meanwhile is seen.
struct RootGuard {
    std::vector<std::vector<platform::FileIdentity>> held;  // chains of protected folders
    // Chains of never-cleaned folders; one that does not exist yet has nothing inside it, so
    // only what would hold it counts.
    struct Closed {
        std::vector<platform::FileIdentity> chain;
        bool exists = false;
    };
    std::vector<Closed> closed;
};

std::shared_ptr<const RootGuard> root_guard(const platform::UserFolders& folders) {
    std::string key;
    auto add_key = [&](const Path& path) { key += platform::path_text(path) + '\n'; };
    const auto protected_folders = protected_folders_of(folders);
    for (const auto& folder : protected_folders) add_key(folder);
    key += '\n';
    for (const auto& folder : folders.never_cleaned) add_key(folder);

    static std::mutex lock;
    static std::string cached_key;
    static std::shared_ptr<const RootGuard> cached;
    static std::chrono::steady_clock::time_point cached_at;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard hold(lock);
        if (cached && cached_key == key && now - cached_at < std::chrono::seconds(1)) return cached;
    }
    auto guard = std::make_shared<RootGuard>();
    for (const auto& folder : protected_folders)
        if (auto chain = chain_of_nearest(folder); !chain.empty()) guard->held.push_back(std::move(chain));
    for (const auto& folder : folders.never_cleaned) {
        RootGuard::Closed closed;
        closed.chain = chain_of_nearest(folder, &closed.exists);
        if (!closed.chain.empty()) guard->closed.push_back(std::move(closed));
    }
    std::lock_guard hold(lock);
    cached_key = std::move(key);
    cached = guard;
    cached_at = now;
    return guard;
}

}  // namespace

std::optional<std::string> identity_refusal(const Path& place, const platform::UserFolders& folders) {
    auto chain = platform::folder_chain(platform::without_trailing_separators(place));
    if (!chain) return std::nullopt;
    const platform::FileIdentity& self = chain->front();
    // A place to clean may not lie on a drive's or file system's root.
    if (chain->size() < 2) return "A whole drive cannot be cleaned as one folder.";
    auto guard = root_guard(folders);
    for (const auto& held : guard->held)
        if (contains(held, self))
            return "This folder is, or holds, your home folder or a protected folder.";
    for (const auto& closed : guard->closed) {
        if (contains(closed.chain, self))
            return "This folder holds the Trash or Klarix's own settings.";
        if (closed.exists && contains(*chain, closed.chain.front()))
            return "This folder lies inside the Trash or Klarix's own settings.";
    }
    return std::nullopt;
}

bool is_safe_root(const Path& given, const platform::UserFolders& folders) {
    // "renders/" names whatever "renders" points at: no check may look at that spelling.
    const Path folder = platform::without_trailing_separators(given);
    if (!platform::is_absolute_path(folder)) return false;
    // "." and "..", repeated separators and (Windows) forward slashes are resolved in the text
    // first: "$HOME/." and "$HOME//" are the home folder as surely as "$HOME" is.
    const Path normal = folder.lexically_normal();
    std::size_t components = name_components(normal);
    if (names_a_share(folder)) components = components > 2 ? components - 2 : 0;
    // A drive root is never walked, not even when the temporary folder is set to one: cleaning
    // a whole drive is never what a junk category means.
    if (components == 0) return false;
    if (components < 2 && !(folders.temp && same_path(normal, folders.temp->lexically_normal())))
        return false;

    for (const auto& entry : protected_folders_of(folders))
        if (same_path(normal, entry.lexically_normal())) return false;

    // The text cannot see a link, a ".." after a link, a drive alias or another spelling of a
    // name: the folder the walk would open is compared, by identity, with every folder that
    // holds a protected one. A folder that cannot be opened now cannot be walked either.
    return !identity_refusal(folder, folders).has_value();
}

namespace {

// Whether `outer` is `inner` or one of the folders above it, compared by whole components in
// the text (case-folded, as same_path compares).
bool at_or_above(const Path& outer, const Path& inner) {
    constexpr char separator = static_cast<char>(Path::preferred_separator);
    std::string a = folded(without_trailing_separators(platform::path_text(outer.lexically_normal())));
    std::string b = folded(without_trailing_separators(platform::path_text(inner.lexically_normal())));
    if (a == b) return true;
    return b.size() > a.size() && b.starts_with(a) && (b[a.size()] == separator || a.empty() ||
                                                       a.back() == separator);
}

// The path with the links of the folders above it resolved; the entry itself is not followed,
// since a move takes a link and not what it points at. Nothing when that cannot be told.
std::optional<Path> resolved_parent(const Path& path) {
    std::error_code error;
    Path parent = std::filesystem::weakly_canonical(path.parent_path(), error);
    if (error) return std::nullopt;
    return parent / path.filename();
}

}  // namespace

std::optional<std::string> move_refusal(const Path& path, const platform::UserFolders& folders) {
    const std::string text = platform::path_text(path);
    if (!platform::is_absolute_path(path)) return "Not an absolute path: " + text;
    const Path normal = path.lexically_normal();
    std::size_t components = name_components(normal);
    if (names_a_share(path)) components = components > 2 ? components - 2 : 0;
    if (components == 0) return "A drive's root is never moved: " + text;

    if (folders.profile && same_path(normal, folders.profile->lexically_normal()))
        return "The home folder is never moved: " + text;
    std::vector<Path> protected_folders;
    for (const auto* entry :
         {&folders.profile, &folders.documents, &folders.desktop, &folders.pictures,
          &folders.videos, &folders.music, &folders.downloads, &folders.roaming_app_data,
          &folders.local_app_data, &folders.temp})
        if (*entry) protected_folders.push_back(**entry);
    protected_folders.insert(protected_folders.end(), folders.system_protected.begin(),
                             folders.system_protected.end());

    // The text as given, and the text with the links above it resolved, against each protected
    // folder as written and as it really lies.
    std::vector<Path> spellings{normal};
    if (auto real = resolved_parent(normal)) spellings.push_back(*real);
    auto refused = "A protected folder, or a folder holding one, is never moved: " + text;
    for (const auto& folder : protected_folders) {
        std::vector<Path> targets{folder};
        std::error_code error;
        Path real = std::filesystem::weakly_canonical(folder, error);
        if (!error) targets.push_back(real);
        for (const auto& spelling : spellings)
            for (const auto& target : targets)
                if (at_or_above(spelling, target)) return refused;
    }
    // Another spelling of a protected folder's name (letter case, short names, a drive alias)
    // is the same folder on disk; a folder that holds one holds it however it is spelled. A
    // link is moved as a link, so only a real folder is asked.
    auto status = platform::item_status(normal);
    if (status && status->kind == platform::ItemKind::Folder) {
        if (auto identity = platform::folder_identity(normal))
            for (const auto& folder : protected_folders)
                if (platform::folder_identity(folder) == identity) return refused;
        if (identity_refusal(normal, folders)) return refused;
    }
    return std::nullopt;
}

bool root_admitted(const Category& category, std::size_t root,
                   const platform::UserFolders& folders) {
    if (root >= category.folders.size() || category.refused) return false;
    const Path& folder = category.folders[root];
    std::string_view names = category.files_in(root);
    if (category.kind == CategoryKind::Trash) {
        // The Trash's own folders are what its category empties; every other check holds.
        platform::UserFolders others = folders;
        others.never_cleaned.clear();
        return is_safe_root(folder, others);
    }
    if (names.empty() || category.user_folder) return is_safe_root(folder, folders);
    return platform::is_absolute_path(folder) && name_components(folder.lexically_normal()) >= 1 &&
           names.find_first_not_of('*') != std::string_view::npos;
}

std::string root_text(const Category& category, std::size_t root) {
    std::string_view names = category.files_in(root);
    const Path& folder = category.folders.at(root);
    return platform::path_text(names.empty() ? folder : folder / platform::path_from_utf8(names));
}

std::int64_t file_time_now() {
    auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since_unix.count() / 100 + unix_epoch_file_time;
}

std::int64_t selection_cutoff(std::uint64_t min_age_hours, std::int64_t now) {
    constexpr std::uint64_t units_per_hour = 3600ULL * 10000000ULL;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (min_age_hours > max / units_per_hour) return unix_epoch_file_time;
    auto age = static_cast<std::int64_t>(min_age_hours * units_per_hour);
    // now - age < 0 would lie before 1601; written so that it cannot overflow.
    if (now < age) return unix_epoch_file_time;
    return now - age;
}

std::int64_t selection_cutoff(std::uint64_t min_age_hours) {
    return selection_cutoff(min_age_hours, file_time_now());
}

void select_files(const platform::FileSystem& files, const Path& root, std::uint64_t min_age_hours,
                  std::int64_t cutoff, const KeepList& keep,
                  const std::function<void(const SelectedFile&)>& each,
                  const std::atomic<bool>* stop, std::string_view names, WalkErrors* errors) {
    if (keep.covers(root)) return;
    Selection selection(min_age_hours, cutoff, keep, each, stop, names, errors);
    files.walk(root, selection);
}

void select_files_inside(const platform::FileSystem& files, const Path& folder,
                         std::uint64_t min_age_hours, std::int64_t cutoff, const KeepList& keep,
                         const std::function<void(const SelectedFile&)>& each,
                         WalkErrors* errors) {
    Selection selection(min_age_hours, cutoff, keep, each, nullptr, {}, errors);
    files.walk_inside(folder, selection);
}

void WalkErrors::count(int code) {
    const char* reason = platform::error_reason(code);
    if (std::string_view(reason) == "gone") return;
    ++by_reason[reason];
}

void WalkErrors::merge(const WalkErrors& other) {
    for (const auto& [reason, count] : other.by_reason) by_reason[reason] += count;
}

std::uint64_t WalkErrors::total() const {
    std::uint64_t sum = 0;
    for (const auto& [reason, count] : by_reason) sum += count;
    return sum;
}

void to_json(Json& j, const WalkErrors& errors) {
    j = Json::object();
    for (const auto& [reason, count] : errors.by_reason) j[reason] = count;
}

}  // namespace klarix::rules
