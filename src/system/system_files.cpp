/*
 * Measures and cleans system items by walking the folders their places expand to, and turns the
 * results into JSON. system_places settles the base folders once, and roots_of joins them with an
 * item's patterns into the roots that measuring and cleaning both go through. A root has to pass
 * root_refusal before it is walked, and the same Picker chooses files for the count and for the
 * removal, so both follow the same rules. Items with a tool go to scan_tool_item and
 * clean_tool_item instead, which come back here for measure_roots and find_tool.
 */
#include "system/system_files.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "system/places.hpp"

namespace klarix::system {
namespace {

// The path `real` would have below `prefix`: "/var" becomes PREFIX/var, "C:\Windows"
// PREFIX\Windows.
Path below(const Path& prefix, const Path& real) { return prefix / real.relative_path(); }

// A folder this system does not have stays absent under a prefix too, so a test run never gains a
// place the real layout lacks.
std::optional<Path> moved(const std::optional<Path>& real, const std::optional<Path>& prefix) {
    if (!real || !prefix) return real;
    return below(*prefix, *real);
}

// Returns a reference into `places`, so the result must not be kept longer than they are. An empty
// optional means the system has no such folder, which roots_of takes as "no roots here".
const std::optional<Path>& base_of(Base base, const SystemPlaces& places) {
    switch (base) {
        case Base::FileSystemRoot:
            return places.file_system_root;
        case Base::Windows:
            return places.windows;
        case Base::ProgramData:
            return places.program_data;
        case Base::SystemDrive:
            return places.system_drive;
    }
    return places.file_system_root;
}

// Whether a name directly in a root is one its place never touches.
bool skipped(const Place& place, const platform::Entry& entry) {
    std::string name = platform::path_text(Path(entry.name));
    // One matching pattern is enough; a place without skip patterns skips nothing.
    for (auto pattern : place.skip)
        if (rules::wildcard_match(pattern, name)) return true;
    return false;
}

// Picks the files a root holds for its item, as the user's selection walk does (links and
// reparse points are never selected nor entered), except that a system item takes the files of
// every owner: the system's junk belongs to services and other users.
class Picker final : public platform::WalkVisitor {
  public:
    using Each = std::function<void(const Path& folder, const platform::Entry& entry)>;
    // The cutoff is worked out once here, so every file of a walk is judged against the same
    // moment however long the walk takes. The root is held by reference and must outlive the
    // picker.
    Picker(const Root& root, std::uint64_t min_age_hours, Each each)
        : m_root(root),
          m_min_age_hours(min_age_hours),
          m_cutoff(rules::selection_cutoff(min_age_hours)),
          m_each(std::move(each)) {}

    platform::Descend entry(const Path& folder, const platform::Entry& entry) override {
        // Skip patterns count only directly in the root: at depth 0 a matching folder is not
        // entered, which keeps everything below it out, while the same name deeper down is judged
        // like any other.
        if (entry.depth == 0 && m_root.place != nullptr && skipped(*m_root.place, entry))
            return platform::Descend::No;
        // The ownership flag is set on a copy, for the judgement alone; the callback below still
        // gets the entry as the walk reported it.
        platform::Entry any_owner = entry;
        any_owner.owned_by_user = true;
        switch (rules::judge(any_owner, m_min_age_hours, m_cutoff, m_root.files)) {
            case rules::Verdict::Enter:
                return platform::Descend::Yes;
            case rules::Verdict::Select:
                m_each(folder, entry);
                return platform::Descend::No;
            case rules::Verdict::PassOver:
                return platform::Descend::No;
        }
        return platform::Descend::No;
    }
    bool wants_left() const override { return false; }
    // A failure does not stop the walk. It is only remembered, and the caller asks any_failed
    // afterwards to mark the result as incomplete.
    void failed(const Path&, const platform::Entry&) override { m_failed = true; }
    bool any_failed() const { return m_failed; }

  private:
    const Root& m_root;
    std::uint64_t m_min_age_hours;
    std::int64_t m_cutoff;
    Each m_each;
    bool m_failed = false;
};

// Removes the folders below a root that its clean left empty; links are neither entered nor
// removed, and neither is what the place skips.
class EmptiedFolders final : public platform::WalkVisitor {
  public:
    EmptiedFolders(const Root& root, platform::Remover& remover)
        : m_root(root), m_remover(remover) {}

    platform::Descend entry(const Path&, const platform::Entry& entry) override {
        if (entry.reparse || entry.kind != platform::EntryKind::Folder)
            return platform::Descend::No;
        // The same depth 0 test as in Picker, so a folder whose files were passed over is not
        // removed for being empty either.
        if (entry.depth == 0 && m_root.place != nullptr && skipped(*m_root.place, entry))
            return platform::Descend::No;
        return platform::Descend::Yes;
    }
    // Runs when the walk leaves a folder, after what lies below it: with a/b and nothing else
    // inside, b goes first and a is then empty in its turn. Emptiness is not tested here, every
    // folder entered is handed to the remover.
    void left(const Path& folder, const platform::Entry& entry) override {
        m_remover.remove_empty_folder(m_root.folder, folder / entry.name);
    }

  private:
    const Root& m_root;
    platform::Remover& m_remover;
};

// Puts each file on exactly one side, so files_skipped stays the sum of the three skip counts. A
// 10 byte file removed, one in use and one denied give files_removed 1, bytes_freed 10 and
// files_skipped 2.
void count(ItemClean& clean, std::uint64_t size, platform::Fate fate) {
    using platform::Fate;
    switch (fate) {
        case Fate::Removed:
            ++clean.files_removed;
            clean.bytes_freed += size;
            // Returns rather than breaks, since the line after the switch counts a skipped file.
            return;
        case Fate::InUse:
            ++clean.skipped.in_use;
            break;
        case Fate::Changed:
            ++clean.skipped.changed;
            break;
        // These three fates are reported together as denied; the answer has no finer split for
        // them.
        case Fate::NoTrash:
        case Fate::Denied:
        case Fate::Unsettled:
            ++clean.skipped.denied;
            break;
    }
    ++clean.files_skipped;
}

// A bounded batch of selected files at a time: a folder's entries are removed only after the
// walk has listed them, and each removal checks its file again right before it.
constexpr std::size_t batch_limit = 256;

// One remover serves all roots of the item. A refused or partly unreadable root adds an error and
// the remaining roots are still cleaned.
ItemClean clean_files(const Item& item, const Context& context, ItemClean clean) {
    auto remover = context.make_remover();
    for (const Root& root : roots_of(item, context)) {
        if (auto refusal = root_refusal(root, context)) {
            clean.errors.push_back(*refusal);
            continue;
        }
        std::vector<platform::Candidate> batch;
        // Empties the batch after removing it, so the next flush cannot hand the same files over
        // twice. The size counted is the one seen when the file was listed.
        auto flush = [&] {
            for (const auto& file : batch) count(clean, file.size, remover->delete_file(file));
            batch.clear();
        };
        Picker picker(root, item.min_age_hours, [&](const Path& folder, const platform::Entry& e) {
            batch.push_back(
                platform::Candidate::below(root.folder, folder, e.name, e.size, e.id));
            // With 600 selected files this flushes at 256 and again at 512; the last 88 wait for
            // the flush after the walk.
            if (batch.size() >= batch_limit) flush();
        });
        context.files.walk(root.folder, picker);
        flush();
        if (picker.any_failed())
            clean.errors.push_back("Some folders in " + platform::path_text(root.folder) +
                                   " could not be read.");
        // Emptied folders go only where the root has no file pattern, that is, where its whole
        // content was up for removal. The second walk must come after the last flush, because
        // until then the folders still hold the files of the final batch.
        if (item.folders == EmptyFolders::Remove && root.files.empty()) {
            EmptiedFolders folders(root, *remover);
            context.files.walk(root.folder, folders);
        }
    }
    return clean;
}

}  // namespace

// Absent folders stay absent, so items based on them simply yield no roots.
SystemPlaces system_places(platform::FolderLayout layout, const platform::SystemFolders& folders,
                           const std::optional<Path>& prefix) {
    SystemPlaces places;
    places.layout = layout;
    // The root of the file system becomes the prefix itself, as does the system drive below:
    // nothing is left of such a path once its root is taken off.
    places.file_system_root = prefix && folders.file_system_root ? prefix : folders.file_system_root;
    places.windows = moved(folders.windows, prefix);
    places.program_data = moved(folders.program_data, prefix);
    places.system_drive = prefix && folders.system_drive ? prefix : folders.system_drive;
    for (const auto& folder : folders.tool_folders)
        places.tool_folders.push_back(prefix ? below(*prefix, folder) : folder);
    // The real protected folders stay guarded even with a prefix; the moved ones are added to
    // them, not put in their place.
    places.guard.system_protected = folders.protected_folders;
    if (prefix)
        for (const auto& folder : folders.protected_folders)
            places.guard.system_protected.push_back(below(*prefix, folder));
    // The system drive wins where there is one; with neither folder known the volume stays an
    // empty path.
    if (places.system_drive) places.volume = *places.system_drive;
    else if (places.file_system_root) places.volume = *places.file_system_root;
    return places;
}

// The environment is captured by value, so the runner goes on working after `places` is gone.
ToolRunner program_runner(const SystemPlaces& places) {
    auto environment = platform::tool_environment(places.tool_folders);
    return [environment](const Path& program, const std::vector<std::string>& args) {
        return platform::run_program(program, args, environment);
    };
}

// Each root points back at its Place inside `item`, so the item must outlive the roots. One place
// can give several roots, as its pattern may match several folders.
std::vector<Root> roots_of(const Item& item, const Context& context) {
    std::vector<Root> roots;
    for (const Place& place : item.places) {
        const auto& base = base_of(place.base, context.places);
        if (!base) continue;
        for (auto& folder : rules::expand_pattern(*base, place.pattern, context.files))
            roots.push_back({std::move(folder), std::string(place.files), &place});
    }
    return roots;
}

// Nothing means the root may be walked; a text means it must be left alone and says so. Callers
// ask this for every root before touching it.
std::optional<std::string> root_refusal(const Root& root, const Context& context) {
    const std::string refused =
        "Not cleaned: " + platform::path_text(root.folder) + " is not a place that may be cleaned.";
    // The walk would follow a root that is a link: the folder itself must be what its name says.
    auto status = platform::item_status(root.folder);
    // A folder that is missing or cannot be looked up is refused just like a link or a file.
    if (!status || status->kind != platform::ItemKind::Folder) return refused;
    // The root is wrapped in a category of its own so that the rules' check can be asked about it;
    // index 0 is its only folder.
    rules::Category category;
    category.folders = {root.folder};
    category.file_patterns = {root.files};
    if (!rules::root_admitted(category, 0, context.places.guard)) return refused;
    return std::nullopt;
}

// Sums over all roots of the item. A refused root is left out without a mark, while one that
// cannot be read sets `unreadable` and keeps the figures of the others.
Measure measure_roots(const Item& item, const Context& context) {
    Measure measure;
    for (const Root& root : roots_of(item, context)) {
        if (root_refusal(root, context)) continue;
        // Lists the root once with a callback that does nothing, just to learn whether it can be
        // read at all.
        if (!context.files.list(root.folder, [](const platform::Entry&) {})) {
            measure.unreadable = true;
            continue;
        }
        Picker picker(root, item.min_age_hours, [&](const Path&, const platform::Entry& entry) {
            measure.bytes += entry.size;
            ++measure.files;
        });
        context.files.walk(root.folder, picker);
        if (picker.any_failed()) measure.unreadable = true;
    }
    return measure;
}

// The first folder holding the program wins, so the order of tool_folders matters. The error_code
// form makes a folder that cannot be examined count as "not here" instead of throwing.
std::optional<Path> find_tool(const Context& context, std::string_view name) {
    for (const auto& folder : context.places.tool_folders) {
        Path program = folder / platform::path_from_utf8(name);
        std::error_code error;
        if (std::filesystem::is_regular_file(program, error)) return program;
    }
    return std::nullopt;
}

// The descriptive fields are filled before the tool branch, so scan_tool_item receives a record
// that lacks only the figures.
ItemScan scan_item(const Item& item, const Context& context) {
    ItemScan scan;
    scan.id = item.id;
    scan.name = item.name;
    scan.description = item.description;
    scan.takes_away = item.takes_away;
    scan.selected_by_default = item.selection == rules::Default::Selected;
    scan.by_tool = item.tool != Tool::None;
    if (item.tool != Tool::None) return scan_tool_item(item, context, std::move(scan));
    Measure measure = measure_roots(item, context);
    scan.bytes = measure.bytes;
    scan.files = measure.files;
    // The bytes and files counted so far are kept beside NeedsAccess, so they may be less than
    // what is there.
    if (measure.unreadable) scan.size = SizeState::NeedsAccess;
    return scan;
}

ItemClean clean_item(const Item& item, const Context& context) {
    ItemClean clean;
    clean.id = item.id;
    if (item.tool != Tool::None) return clean_tool_item(item, context, std::move(clean));
    return clean_files(item, context, std::move(clean));
}

// These words go into the JSON answer, so changing one changes what its readers see.
std::string_view size_state_text(SizeState state) {
    switch (state) {
        case SizeState::Measured:
            return "measured";
        case SizeState::NeedsAccess:
            return "needs_access";
        case SizeState::Unknown:
            return "unknown";
    }
    return "unknown";
}

void to_json(Json& j, const ItemScan& scan) {
    j = Json::object();
    j["id"] = scan.id;
    j["name"] = scan.name;
    j["description"] = scan.description;
    j["takes_away"] = scan.takes_away;
    j["selected_by_default"] = scan.selected_by_default;
    j["available"] = scan.available;
    j["by_tool"] = scan.by_tool;
    j["size"] = size_state_text(scan.size);
    j["bytes"] = scan.bytes;
    j["files"] = scan.files;
    j["note"] = scan.note;
}

void to_json(Json& j, const SkipCounts& counts) {
    j = Json::object();
    j["in_use"] = counts.in_use;
    j["denied"] = counts.denied;
    j["changed"] = counts.changed;
}

// files_skipped is the total and `skipped` its split by reason, written through the SkipCounts
// overload above.
void to_json(Json& j, const ItemClean& clean) {
    j = Json::object();
    j["id"] = clean.id;
    j["available"] = clean.available;
    j["bytes_freed"] = clean.bytes_freed;
    j["files_removed"] = clean.files_removed;
    j["files_skipped"] = clean.files_skipped;
    j["skipped"] = clean.skipped;
    j["errors"] = clean.errors;
}

}  // namespace klarix::system
