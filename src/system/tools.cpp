// The items the system has a tool of its own for. Each tool runs with fixed arguments, and is
// trusted only when what it prints has the form that tool's output has: a stand-in that prints
// nothing and ends with 0 (Wine's dism.exe) is no tool.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/files.hpp"
#include "platform/system_folders.hpp"
#include "system/places.hpp"

namespace klarix::system {
namespace {

// The clean functions put this in `errors` when a tool is missing or answers wrongly; the scans
// set only `available`.
constexpr std::string_view not_available_text = "Not available on this system.";

// Without a line break find gives npos and substr takes the whole text. The result is a view, so
// the text must outlive it; a carriage return at the end is dropped for Windows output.
std::string_view first_line(std::string_view text) {
    auto end = text.find('\n');
    text = text.substr(0, end);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

// Views into `text`, which the caller must keep alive. Blank lines are kept but a final line break
// adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Splits at runs of white space, so padded columns give no empty fields.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        std::size_t start = at;
        while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
        // After trailing white space both positions stand at the end of the line, and no field is
        // added.
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

// A tool's complaint in one line for the page: its error output, else its output.
std::string complaint(std::string_view tool, const platform::ProgramRun& run) {
    // Only the first line is looked at on either stream, so an error output starting with a blank
    // line counts as empty and the normal output is used.
    std::string_view said = first_line(run.err);
    if (said.empty()) said = first_line(run.out);
    std::string text = std::string(tool) + " ended with status " + std::to_string(run.exit_code);
    if (!said.empty()) text += ": " + std::string(said);
    return text;
}

// "1.2G", "512.0M", "8.0K", "120B" (systemd's sizes, powers of 1024) or "1.89 GB", "254.05 MB"
// (DISM's). Nothing when the text is not such a size.
std::optional<std::uint64_t> size_of(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    // Text that does not start with a digit or a point is no size; this turns away a minus sign as
    // well.
    if (end == 0) return std::nullopt;
    double number = 0;
    // stod throws for a lone "." and for numbers out of range; both become "not a size".
    try {
        number = std::stod(std::string(text.substr(0, end)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string_view unit = text.substr(end);
    while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
    constexpr std::string_view prefixes = "BKMGTPE";
    // A number without a unit is refused rather than taken for bytes.
    if (unit.empty()) return std::nullopt;
    // The letter's position is the power of 1024: B is 0, K 1, M 2, G 3. "1.2G" is 1.2 * 1024^3,
    // rounded to 1288490189, and "254.05 MB" is 254.05 * 1024^2, rounded to 266390733. Only the
    // first letter of the unit counts, so text after it does no harm.
    auto power = prefixes.find(static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0]))));
    if (power == std::string_view::npos) return std::nullopt;
    if (unit.starts_with("bytes") || unit.starts_with("Bytes")) power = 0;
    double bytes = number * std::pow(1024.0, static_cast<double>(power));
    // Written as a negated comparison so that a NaN is turned away too.
    if (!(bytes >= 0) || bytes > 1.8e19) return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(bytes));
}

// Unsigned subtraction would wrap to a huge number if something grew meanwhile: 100 before and 120
// after give 0.
std::uint64_t less(std::uint64_t before, std::uint64_t after) {
    return before > after ? before - after : 0;
}

// Runs a tool found in the tool folders; nothing when it is not there or could not start.
std::optional<platform::ProgramRun> run(const Context& context, std::string_view name,
                                        const std::vector<std::string>& args) {
    // Callers get the same empty answer for a tool that is missing and one that would not start,
    // so they cannot tell the two apart.
    auto program = find_tool(context, name);
    if (!program) return std::nullopt;
    return context.run_tool(*program, args);
}

// Whether the tool answers its version question as that tool does.
bool answers_version(const Context& context, std::string_view name, std::string_view option,
                     std::string_view starts) {
    // The program must start, end with 0 and open its first line with the expected text; later
    // lines are not looked at.
    auto answer = run(context, name, {std::string(option)});
    return answer && answer->exit_code == 0 && first_line(answer->out).starts_with(starts);
}

// ---- apt: `apt-get clean` takes apt's lock and removes the downloaded packages ---------------

// An item whose tool answers its version question as itself, measured in its places.
ItemScan scan_measured(const Item& item, const Context& context, ItemScan scan,
                       std::string_view tool, std::string_view starts) {
    // Asked before measuring, so an item whose tool is missing is not offered even when its
    // folders hold files.
    if (!answers_version(context, tool, "--version", starts)) {
        scan.available = false;
        return scan;
    }
    Measure measure = measure_roots(item, context);
    scan.bytes = measure.bytes;
    scan.files = measure.files;
    if (measure.unreadable) scan.size = SizeState::NeedsAccess;
    return scan;
}

// The trailing space in "apt " makes the name a whole word, so a longer word with the same
// beginning does not pass.
ItemScan scan_apt(const Item& item, const Context& context, ItemScan scan) {
    return scan_measured(item, context, std::move(scan), "apt-get", "apt ");
}

ItemClean clean_apt(const Item& item, const Context& context, ItemClean clean) {
    if (!answers_version(context, "apt-get", "--version", "apt ")) {
        clean.available = false;
        clean.errors.emplace_back(not_available_text);
        return clean;
    }
    // What was freed is the difference between two measurements, not something apt-get reports:
    // 500 bytes in 4 files before and 100 in 1 after give 400 bytes and 3 files.
    Measure before = measure_roots(item, context);
    auto done = run(context, "apt-get", {"clean"});
    if (!done || done->exit_code != 0)
        clean.errors.push_back(done ? complaint("apt-get", *done) : "apt-get could not be started.");
    // Measured after a failed run too, so whatever was removed before the failure is still
    // counted.
    Measure after = measure_roots(item, context);
    clean.bytes_freed = less(before.bytes, after.bytes);
    clean.files_removed = less(before.files, after.files);
    return clean;
}

// ---- the journal: only journalctl removes journal files ----------------------------------------

// "Archived and active journals take up 1.2G in the file system."
std::optional<std::uint64_t> journal_usage(const Context& context) {
    // The first line with the marker decides. What follows it is "1.2G in the file system.", from
    // which size_of reads 1.2 and G and ignores the rest.
    auto answer = run(context, "journalctl", {"--disk-usage"});
    if (!answer || answer->exit_code != 0) return std::nullopt;
    constexpr std::string_view marker = "take up ";
    for (auto line : lines_of(answer->out)) {
        auto at = line.find(marker);
        if (at != std::string_view::npos) return size_of(line.substr(at + marker.size()));
    }
    return std::nullopt;
}

// The scan shows everything the item's places hold by its rules, counted as files; journalctl is
// asked only for its version here.
ItemScan scan_journal(const Item& item, const Context& context, ItemScan scan) {
    return scan_measured(item, context, std::move(scan), "journalctl", "systemd ");
}

ItemClean clean_journal(const Item& item, const Context& context, ItemClean clean) {
    if (!answers_version(context, "journalctl", "--version", "systemd ")) {
        clean.available = false;
        clean.errors.emplace_back(not_available_text);
        return clean;
    }
    // Without a figure from before there is nothing to subtract from, so the item is given up
    // before the journal is touched.
    auto before = journal_usage(context);
    if (!before) {
        clean.available = false;
        clean.errors.emplace_back(not_available_text);
        return clean;
    }
    // Bytes come from journalctl's own figure and the number of files from the folders, as the
    // usage line names no count.
    Measure files_before = measure_roots(item, context);
    auto done = run(context, "journalctl", {"--vacuum-time=" + std::string(journal_keep_text)});
    if (!done || done->exit_code != 0)
        clean.errors.push_back(done ? complaint("journalctl", *done)
                                    : "journalctl could not be started.");
    auto after = journal_usage(context);
    // If the second figure is missing bytes_freed stays 0 and an error says why; the file count
    // below is still taken.
    if (after) clean.bytes_freed = less(*before, *after);
    else clean.errors.emplace_back("journalctl did not say how much the journal takes now.");
    clean.files_removed = less(files_before.files, measure_roots(item, context).files);
    return clean;
}

// ---- snap: disabled revisions, one `snap remove --revision=N NAME` each ------------------------

struct Revision {
    // Owned strings, not views: the output they are read from ends with disabled_revisions, while
    // the revisions are used after it.
    std::string name;
    std::string revision;
};

// "core20" passes; "Core", "-x" and an empty name do not.
bool snap_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// One leading x is allowed, then 1 to 20 digits: "1234" and "x3" pass, while "x" alone leaves
// nothing and fails.
bool snap_revision(std::string_view revision) {
    if (revision.starts_with('x')) revision.remove_prefix(1);
    return !revision.empty() && revision.size() <= 20 &&
           std::all_of(revision.begin(), revision.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The disabled revisions `snap list --all` shows; nothing when its answer is not a snap list.
// Names and revisions that are not plain snap names and numbers are left out, so nothing the
// list says can become an option of the removal.
std::optional<std::vector<Revision>> disabled_revisions(const Context& context) {
    auto answer = run(context, "snap", {"list", "--all"});
    if (!answer || answer->exit_code != 0) return std::nullopt;
    // With nothing installed snap says so, on either stream; saying nothing is not an answer.
    constexpr std::string_view none = "No snaps are installed";
    // An empty list, unlike nothing, means snap is there and has no revision to remove, so the
    // item stays available.
    if (answer->out.starts_with(none) || (answer->out.empty() && answer->err.starts_with(none)))
        return std::vector<Revision>{};
    auto lines = lines_of(answer->out);
    if (lines.empty()) return std::nullopt;
    auto header = fields_of(lines.front());
    // The header proves the form of the answer and fixes the columns used below: the name in field
    // 0, the revision in field 2 and the notes last.
    if (header.size() < 6 || header[0] != "Name" || header[2] != "Rev" || header.back() != "Notes")
        return std::nullopt;
    std::vector<Revision> disabled;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto fields = fields_of(lines[i]);
        // Short lines are passed over, which also keeps the field access below within bounds.
        if (fields.size() < 6) continue;
        bool is_disabled = false;
        std::string_view notes = fields.back();
        // Notes are separated by commas and compared as whole words: "disabled,classic" is split
        // into "disabled" and "classic", and the first one marks the line. After the last piece
        // the view becomes empty and ends the loop.
        while (!notes.empty()) {
            auto comma = notes.find(',');
            if (notes.substr(0, comma) == "disabled") is_disabled = true;
            notes = comma == std::string_view::npos ? std::string_view() : notes.substr(comma + 1);
        }
        if (!is_disabled || !snap_name(fields[0]) || !snap_revision(fields[2])) continue;
        disabled.push_back({std::string(fields[0]), std::string(fields[2])});
    }
    return disabled;
}

// The size of a revision's package file, which removing the revision frees; 0 when it is gone.
std::uint64_t revision_bytes(const Context& context, const Revision& revision) {
    if (!context.places.file_system_root) return 0;
    // Revision 1234 of core20 is looked for as core20_1234.snap. Starting from file_system_root
    // keeps the lookup below the prefix on a test run.
    Path file = *context.places.file_system_root / "var/lib/snapd/snaps" /
                (revision.name + "_" + revision.revision + ".snap");
    auto status = platform::item_status(file);
    return status && status->kind == platform::ItemKind::File ? status->size : 0;
}

ItemScan scan_snap(const Context& context, ItemScan scan) {
    auto disabled = disabled_revisions(context);
    if (!disabled) {
        scan.available = false;
        return scan;
    }
    // `files` counts revisions here; one whose package file is gone still counts, with 0 bytes.
    for (const auto& revision : *disabled) {
        scan.bytes += revision_bytes(context, revision);
        ++scan.files;
    }
    return scan;
}

ItemClean clean_snap(const Context& context, ItemClean clean) {
    // The list is asked for again at clean time, so the removal works from what is disabled now
    // and not from an earlier scan.
    auto disabled = disabled_revisions(context);
    if (!disabled) {
        clean.available = false;
        clean.errors.emplace_back(not_available_text);
        return clean;
    }
    for (const auto& revision : *disabled) {
        // Has to be read before the removal, since the package file is expected to be gone
        // afterwards.
        std::uint64_t bytes = revision_bytes(context, revision);
        auto done = run(context, "snap", {"remove", "--revision=" + revision.revision, revision.name});
        if (!done || done->exit_code != 0) {
            ++clean.files_skipped;
            // A failed removal counts as denied, which keeps files_skipped equal to the sum of the
            // skip counts; the other revisions are still tried.
            ++clean.skipped.denied;
            clean.errors.push_back(done ? complaint("snap remove " + revision.name, *done)
                                        : "snap could not be started.");
            continue;
        }
        ++clean.files_removed;
        // Looks at the file once more instead of taking success for freed space: a 50 byte package
        // that is still there gives 50 - 50 = 0.
        clean.bytes_freed += less(bytes, revision_bytes(context, revision));
    }
    return clean;
}

// ---- flatpak: `flatpak uninstall --unused` for the system installation -------------------------

Path flatpak_volume(const Context& context) {
    // The installation may be mounted on a volume of its own, so free space is measured there when
    // the folder exists and on the general volume otherwise.
    if (!context.places.file_system_root) return context.places.volume;
    Path installation = *context.places.file_system_root / "var/lib/flatpak";
    std::error_code error;
    return std::filesystem::is_directory(installation, error) ? installation : context.places.volume;
}

ItemScan scan_flatpak(const Context& context, ItemScan scan) {
    // flatpak tells what is unused only by removing it: the size is known afterwards.
    scan.available = answers_version(context, "flatpak", "--version", "Flatpak ");
    // Set whether or not flatpak answers, so `bytes` at 0 is not taken for a measured zero.
    scan.size = SizeState::Unknown;
    return scan;
}

ItemClean clean_flatpak(const Context& context, ItemClean clean) {
    if (!answers_version(context, "flatpak", "--version", "Flatpak ")) {
        clean.available = false;
        clean.errors.emplace_back(not_available_text);
        return clean;
    }
    Path volume = flatpak_volume(context);
    // Only the volume's free space tells what was freed, so anything else written or deleted there
    // meanwhile shifts the figure. The number of files stays 0, as nothing here counts them.
    auto before = platform::free_bytes_at(volume);
    // The last two options keep flatpak from waiting for an answer nobody would give, and --system
    // leaves the users' own installations alone.
    auto done = run(context, "flatpak", {"uninstall", "--system", "--unused", "-y", "--noninteractive"});
    if (!done || done->exit_code != 0)
        clean.errors.push_back(done ? complaint("flatpak", *done) : "flatpak could not be started.");
    auto after = platform::free_bytes_at(volume);
    // Free space that shrank or could not be read leaves bytes_freed at 0.
    if (before && after && *after > *before) clean.bytes_freed = *after - *before;
    return clean;
}

// ---- DISM: the component store, analysed first -------------------------------------------------

struct StoreAnalysis {
    // Absent is the starting state, so each early return of analyse_store means "not available".
    enum class State { Estimated, NeedsElevation, Absent } state = State::Absent;
    std::uint64_t reclaimable = 0;
};

// /English matters for more than looks: analyse_store finds its figures by English labels, which a
// localised answer would not have.
const std::vector<std::string> analyse_args = {"/Online", "/English", "/Cleanup-Image",
                                               "/AnalyzeComponentStore"};
const std::vector<std::string> cleanup_args = {"/Online", "/English", "/Cleanup-Image",
                                               "/StartComponentCleanup"};

// The value after " : " on the line that starts (after spaces) with `label`.
std::optional<std::string_view> labelled(const std::vector<std::string_view>& lines,
                                         std::string_view label) {
    // "  Backups and Disabled Features : 1.89 GB" gives "1.89 GB", the 3 being the length of " :
    // ". A line with the label but no separator is passed over and the search goes on. The result
    // points into the text behind `lines`.
    for (auto line : lines) {
        auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos || !line.substr(start).starts_with(label)) continue;
        auto colon = line.find(" : ");
        if (colon != std::string_view::npos) return line.substr(colon + 3);
    }
    return std::nullopt;
}

StoreAnalysis analyse_store(const Context& context) {
    StoreAnalysis analysis;
    // The exit status is not consulted; the form of the output alone decides the state.
    auto answer = run(context, "dism.exe", analyse_args);
    if (!answer) return analysis;
    auto lines = lines_of(answer->out);
    // This line only proves that an analysis was printed; its value is not used.
    if (labelled(lines, "Actual Size of Component Store")) {
        analysis.state = StoreAnalysis::State::Estimated;
        // The estimate is the sum of both values: 1.89 GB and 254.05 MB give 2029372047 +
        // 266390733 = 2295762780 bytes. A missing or unreadable value adds 0.
        for (auto label : {"Backups and Disabled Features", "Cache and Temporary Data"})
            if (auto value = labelled(lines, label))
                analysis.reclaimable += size_of(*value).value_or(0);
        return analysis;
    }
    // DISM refuses to look without the administrator's rights, and says so in its own words.
    if (answer->out.find("Error: 740") != std::string::npos)
        analysis.state = StoreAnalysis::State::NeedsElevation;
    return analysis;
}

ItemScan scan_dism(const Context& context, ItemScan scan) {
    StoreAnalysis analysis = analyse_store(context);
    switch (analysis.state) {
        case StoreAnalysis::State::Absent:
            scan.available = false;
            break;
        // The item stays available: DISM is there, and only the figure is lacking.
        case StoreAnalysis::State::NeedsElevation:
            scan.size = SizeState::NeedsAccess;
            break;
        case StoreAnalysis::State::Estimated:
            // `size` stays Measured, so the note is what tells a reader that this is an estimate;
            // `files` stays 0.
            scan.bytes = analysis.reclaimable;
            scan.note = "DISM's estimate";
            break;
    }
    return scan;
}

ItemClean clean_dism(const Context& context, ItemClean clean) {
    // Runs the analysis again before changing anything. Lacking rights ends here as well, reported
    // as not available, although the scan treats that state differently.
    if (analyse_store(context).state != StoreAnalysis::State::Estimated) {
        clean.available = false;
        clean.errors.emplace_back(not_available_text);
        return clean;
    }
    auto before = platform::free_bytes_at(context.places.volume);
    auto done = run(context, "dism.exe", cleanup_args);
    // 3010: done, and a restart finishes the work.
    if (!done || (done->exit_code != 0 && done->exit_code != 3010))
        clean.errors.push_back(done ? complaint("DISM", *done) : "DISM could not be started.");
    // Read after a failed cleanup too, so space freed before the failure is counted.
    auto after = platform::free_bytes_at(context.places.volume);
    if (before && after && *after > *before) clean.bytes_freed = *after - *before;
    return clean;
}

}  // namespace

// Takes the record with its descriptive fields filled and returns it completed. The switch has no
// default, so a compiler that warns about unhandled enumerators points here when a tool is added;
// None gives the record back unchanged.
ItemScan scan_tool_item(const Item& item, const Context& context, ItemScan scan) {
    switch (item.tool) {
        case Tool::AptGet:
            return scan_apt(item, context, std::move(scan));
        case Tool::Journal:
            return scan_journal(item, context, std::move(scan));
        case Tool::Snap:
            return scan_snap(context, std::move(scan));
        case Tool::Flatpak:
            return scan_flatpak(context, std::move(scan));
        case Tool::Dism:
            return scan_dism(context, std::move(scan));
        case Tool::None:
            break;
    }
    return scan;
}

// The counterpart of scan_tool_item: a new tool needs a case in both, or its item would come back
// from here with nothing cleaned and no error.
ItemClean clean_tool_item(const Item& item, const Context& context, ItemClean clean) {
    switch (item.tool) {
        case Tool::AptGet:
            return clean_apt(item, context, std::move(clean));
        case Tool::Journal:
            return clean_journal(item, context, std::move(clean));
        case Tool::Snap:
            return clean_snap(context, std::move(clean));
        case Tool::Flatpak:
            return clean_flatpak(context, std::move(clean));
        case Tool::Dism:
            return clean_dism(context, std::move(clean));
        case Tool::None:
            break;
    }
    return clean;
}

}  // namespace klarix::system
