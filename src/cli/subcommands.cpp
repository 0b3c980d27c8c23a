/*
 * Implements the subcommands as functions of one shape: parse() sorts the arguments, help and
 * usage errors return early, other modules do the work, and the result goes to the output stream
 * as text or, with --json, as compact JSON. Progress, questions and problems go to the error
 * stream, so the output can be piped. run_subcommand() picks the function by the first argument
 * and returns its exit status. A manual clean checks the settings notice, takes the clean lock,
 * removes files while the undo record follows along, and notes the history last.
 */
#include "cli/subcommands.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <iomanip>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "automation/clean_lock.hpp"
#include "automation/schedule.hpp"
#include "automation/unattended.hpp"
#include "commands/clean.hpp"
#include "commands/scan.hpp"
#include "commands/settings.hpp"
#include "cleaner/undo.hpp"
#include "core/format.hpp"
#include "history/clean_record.hpp"
#include "platform/folders.hpp"
#include "platform/notify.hpp"
#include "platform/recycle_bin.hpp"
#include "platform/removal.hpp"
#include "platform/sysinfo.hpp"
#include "platform/scheduler.hpp"
#include "platform/walk.hpp"

namespace klarix::cli {

const char* const general_help =
    "usage: klarix-cli SUBCOMMAND [OPTIONS]\n"
    "       klarix-cli COMMAND [JSON-ARGS]\n"
    "\n"
    "Subcommands:\n"
    "  scan                 measure every category: size and files\n"
    "  list                 the categories, their ids and whether they are safe unattended\n"
    "  clean [IDS...]       clean categories (to the Trash unless --delete)\n"
    "  undo                 put back what the last clean moved to the Trash\n"
    "  history              the cleans so far, newest first\n"
    "  auto status|on|off|run\n"
    "                       automatic cleaning: its state, turn it on or off, run it now\n"
    "\n"
    "Each takes --help and --json. Exit status: 0 done, 1 refused or failed, 2 bad usage,\n"
    "3 nothing to do.\n"
    "\n"
    "COMMAND runs one Klarix command (snake_case, such as app_info or scan_start) and prints\n"
    "its reply as JSON; JSON-ARGS is one JSON object (default {}), '-' reads it from standard\n"
    "input.\n";

namespace {

// How long an automatic run's notice waits to be clicked: the desktop tells only the program
// that sent it, so the run stays until then (a notice left in the desktop's list longer can no
// longer open the history).
constexpr std::chrono::minutes notice_click_wait{15};

// The window, beside this program, opened on the history. The run waits for it: a unit's
// leftover processes are ended with it.
void open_history_window() {
    // Without a known program path there is no folder to look for the window in, and the click
    // does nothing.
    auto self = platform::running_program();
    if (!self) return;
#ifdef _WIN32
    auto window = self->parent_path() / "klarix.exe";
#else
    auto window = self->parent_path() / "klarix";
#endif
    platform::run_and_wait({window.string(), "--view=history"});
}

// Like the help texts below, this goes to the output stream for --help and to the error stream
// after a usage error.
constexpr const char* scan_help =
    "usage: klarix-cli scan [--json]\n"
    "\n"
    "Measures every category: the table lists each category's id, size, files and name,\n"
    "largest first. Nothing is changed.\n"
    "\n"
    "  --json   print the scan's summary as JSON\n"
    "\n"
    "Exit status: 0 done, 2 bad usage.\n";

constexpr const char* list_help =
    "usage: klarix-cli list [--json]\n"
    "\n"
    "Lists the categories in catalogue order with their ids, whether automatic cleaning may\n"
    "clean them with nobody looking (\"safe\"), and whether they are ticked for a clean.\n"
    "\n"
    "  --json   print the list as JSON\n"
    "\n"
    "Exit status: 0 done, 2 bad usage.\n";

constexpr const char* clean_help =
    "usage: klarix-cli clean [IDS...] [--trash | --delete] [--dry-run] [--yes] [--json]\n"
    "\n"
    "Cleans the categories named by their ids (see klarix-cli list), or without ids the\n"
    "categories ticked in Klarix. The keep list applies.\n"
    "\n"
    "  --trash     move the files to the Trash (the default); klarix-cli undo puts them back\n"
    "  --delete    delete the files for good\n"
    "  --yes       do not ask before deleting for good; needed when standard input is not a\n"
    "              terminal\n"
    "  --dry-run   only tell what would be cleaned; nothing is changed\n"
    "  --json      print the results as JSON\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed (another clean is running, deleting for good\n"
    "was not confirmed, every file was left), 2 bad usage, 3 nothing to clean.\n";

constexpr const char* undo_help =
    "usage: klarix-cli undo [--json]\n"
    "\n"
    "Puts back the files the last clean moved to the Trash, where nothing has taken their\n"
    "place since.\n"
    "\n"
    "  --json   print the result as JSON\n"
    "\n"
    "Exit status: 0 done, 1 failed or some files could not go back, 2 bad usage, 3 nothing\n"
    "to put back.\n";

constexpr const char* history_help =
    "usage: klarix-cli history [--limit N] [--json]\n"
    "\n"
    "Lists the cleans so far, newest first, with what each freed and left, and the space\n"
    "freed per month.\n"
    "\n"
    "  --limit N   at most N cleans (default 20)\n"
    "  --json      print the history as JSON\n"
    "\n"
    "Exit status: 0 done, 2 bad usage.\n";

constexpr const char* auto_help =
    "usage: klarix-cli auto status [--json]\n"
    "       klarix-cli auto on [--daily | --weekly | --monthly | --no-schedule]\n"
    "                          [--below SIZE | --no-low-space] [--delete | --trash]\n"
    "                          [--trash-expiry DAYS | --no-trash-expiry] [--login-check]\n"
    "                          [--json]\n"
    "       klarix-cli auto off [--json]\n"
    "       klarix-cli auto run [--scheduled | --if-low-space | --if-due] [--json]\n"
    "\n"
    "Automatic cleaning cleans the categories that are safe with nobody looking (caches and\n"
    "temporary files, see klarix-cli list) on a schedule and when free space runs low.\n"
    "\n"
    "  status           the settings, what is scheduled and the last runs\n"
    "  on               turn it on (options change the settings first); on Linux a systemd\n"
    "                   user timer, on Windows a Task Scheduler task\n"
    "  off              turn it off and remove what was scheduled\n"
    "  run              run it now; --scheduled, --if-low-space and --if-due are what the\n"
    "                   schedule runs: they do nothing when it is off or not due\n"
    "\n"
    "  --below SIZE     clean when free space on the system drive falls below SIZE (20G,\n"
    "                   500M) or a share of the drive (10%)\n"
    "  --trash-expiry DAYS\n"
    "                   empty items that have been in the Trash for more than DAYS days\n"
    "  --login-check    where no systemd user manager runs: check at each login instead\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 bad usage, 3 nothing to do (nothing to\n"
    "clean, not due, or another clean is already running).\n";

// A name listed here wins over a command of the same name, because run() asks is_subcommand()
// first. A new name also needs its own branch in run_subcommand(), where whatever is left over
// runs auto.
constexpr std::string_view subcommand_names[] = {"scan", "list",    "clean",
                                                 "undo", "history", "auto"};

// The options of one subcommand, read in order; anything else is a usage error.
struct Options {
    bool json = false;
    // Callers look at this before `problem`, so `scan --help --bogus` shows the help. With `scan
    // --bogus --help` parsing stops at the first option, the help is never seen, and it is a usage
    // error.
    bool help = false;
    std::vector<std::string> words;  // what is not an option
    // A set, so an option given twice counts once; the check of `auto run` for a single occasion
    // counts on that.
    std::set<std::string> flags;
    // Keyed by the option with its dashes; when an option is repeated the last value stays.
    std::map<std::string, std::string> values;
    // The first thing wrong, or empty. Parsing ends there, so the other members then hold only
    // what came before it.
    std::string problem;
};

// `from` is 1 for the callers here, since args[0] is the subcommand's own name. `flags` and
// `valued` name what is accepted, dashes included, and the match is exact: `--limit=5` is not
// `--limit` and ends as an unknown option. --json and --help are understood for every subcommand
// and need not be listed.
Options parse(const std::vector<std::string>& args, std::size_t from,
              const std::set<std::string>& flags, const std::set<std::string>& valued) {
    Options o;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (flags.count(a)) {
            o.flags.insert(a);
        } else if (valued.count(a)) {
            if (i + 1 >= args.size()) {
                o.problem = a + " needs a value";
                return o;
            }
            // The next argument is taken as it stands, even when it begins with a dash: in
            // `--limit --json` the value is "--json", which the number check in history_command()
            // then refuses.
            o.values[a] = args[++i];
        } else if (a.starts_with("-")) {
            // A lone "-" ends up here too, unlike in run(), where it stands for standard input.
            o.problem = "unknown option " + a;
            return o;
        } else {
            o.words.push_back(a);
        }
    }
    return o;
}

int show(std::ostream& out, const char* help) {
    out << help;
    return done;
}

// Names the problem before the help and returns the status, so that a caller can refuse in a
// single return statement.
int usage_error(std::ostream& err, const std::string& problem, const char* help) {
    err << "klarix-cli: " << problem << "\n" << help;
    return bad_usage;
}

// The width counts bytes, so columns line up only where each character is one byte; the category
// names, which may hold others, therefore come last and unpadded. Text longer than the width is
// kept whole: padded("scan", 6) adds two spaces, padded("scan", 3) none.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The same for numbers, with the spaces in front: right("42", 5) gives three spaces and then 42.
std::string right(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// What every subcommand reads from the machine and the settings.
struct Setup {
    // Declared before the rest because the constructor loads the settings from it and hands its
    // file path to the machine.
    settings::Store store{settings::system_app_folder};
    platform::UserFolders folders = platform::user_folders();
    // Owned here while the machine is built on *files; members are destroyed in reverse order, so
    // the machine goes first. Keep it declared above `machine`.
    std::unique_ptr<platform::FileSystem> files = platform::system_file_system();
    Json settings;
    // Optional only because it needs the settings, which are loaded in the constructor's body; it
    // has a value once the constructor is done.
    std::optional<rules::Machine> machine;

    explicit Setup(std::ostream& err) {
        // The notice about settings that could not all be read is shown, not used up: cleans
        // wait until the window or `klarix-cli settings_get` has shown it.
        settings = store.load();
        // Only a warning here: scan, list and a dry run go on, while clean_command() asks again
        // before a real clean and refuses.
        if (auto held = store.clean_blocker()) err << "klarix-cli: " << *held << "\n";
        machine.emplace(rules::Machine{folders, *files, platform::folder_layout(),
                                       rules::KeepList(settings::keep_paths(settings)),
                                       platform::system_recycle_bin(),
                                       settings::custom_folders(settings), store.file()});
    }
};

// The ids the person has unticked. A missing member, one that is not a list, or an element that is
// not text is passed over, so odd settings give a shorter list and no exception. Callers combine
// it with selected_by_default: a category that is off by default does not become ticked by being
// absent here.
std::vector<std::string> unticked(const Json& settings) {
    std::vector<std::string> ids;
    if (auto it = settings.find("unselected"); it != settings.end() && it->is_array())
        for (const Json& id : *it)
            if (id.is_string()) ids.push_back(id.get<std::string>());
    return ids;
}

// ---- scan -------------------------------------------------------------------------------

// Writes scan progress on standard error, one line overwritten in place.
class ProgressLine final : public Emitter {
  public:
    explicit ProgressLine(std::ostream& err) : m_err(err) {}
    void emit(const std::string& name, const Json& payload) override {
        // Other events would break the single line, so they are dropped.
        if (name != scan::progress_event) return;
        std::lock_guard lock(m_lock);
        // The carriage return goes back to the start of the line and no newline follows, so the
        // next event overwrites this one; the trailing spaces cover what a slightly longer text
        // left behind. value() takes its type from the default, so the byte count needs the 64-bit
        // zero: a plain 0 would read it as an int.
        m_err << "\rScanning: " << payload.value("done", 0) << " of " << payload.value("total", 0)
              << " categories, " << format_bytes(payload.value("bytes_so_far", std::uint64_t{0}))
              << " found   " << std::flush;
    }

  private:
    std::mutex m_lock;
    std::ostream& m_err;
};

int scan_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const Terminal& terminal) {
    // Both sets are empty: scan takes nothing beyond --json and --help.
    Options o = parse(args, 1, {}, {});
    if (o.help) return show(out, scan_help);
    if (!o.problem.empty()) return usage_error(err, o.problem, scan_help);
    if (!o.words.empty()) return usage_error(err, "scan takes no arguments", scan_help);
    Setup setup(err);
    // When errors go to a file or a pipe, overwritten lines would only pile up there, so the
    // events are swallowed. The first branch is converted to shared_ptr<Emitter> by hand because
    // ?: finds no common type between pointers to two sibling classes.
    std::shared_ptr<Emitter> emitter =
        terminal.errors ? std::shared_ptr<Emitter>(std::make_shared<ProgressLine>(err))
                        : std::make_shared<NullEmitter>();
    auto summary = scan::run_scan(*setup.machine, *emitter);
    // Blanks the progress line and returns to its start, so that the table does not begin behind
    // leftovers when both streams share a terminal.
    if (terminal.errors) err << "\r" << std::string(60, ' ') << "\r" << std::flush;
    if (o.json) {
        out << to_compact(Json(summary)) << "\n";
        return done;
    }
    // Starts at the length of the heading CATEGORY and grows to the longest id plus a gap of two:
    // an id of 12 characters makes the column 14 wide.
    std::size_t id_width = 8;
    for (const auto& c : summary.categories) id_width = std::max(id_width, c.id.size() + 2);
    out << padded("CATEGORY", id_width) << right("SIZE", 10) << right("FILES", 12) << "  NAME\n";
    // Rows keep the order of the summary; nothing is sorted here, so the "largest first" of the
    // help text rests on run_scan().
    for (const auto& c : summary.categories)
        out << padded(c.id, id_width) << right(format_bytes(c.bytes), 10)
            << right(format_count(c.files), 12) << "  " << c.name << "\n";
    out << padded("total", id_width) << right(format_bytes(summary.total_bytes), 10)
        << right(format_count(summary.total_files), 12) << "\n";
    return done;
}

// ---- list -------------------------------------------------------------------------------

int list_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o = parse(args, 1, {}, {});
    if (o.help) return show(out, list_help);
    if (!o.problem.empty()) return usage_error(err, o.problem, list_help);
    if (!o.words.empty()) return usage_error(err, "list takes no arguments", list_help);
    Setup setup(err);
    const auto off = unticked(setup.settings);
    // Filled for both kinds of output: the table below is printed from these same items, so it
    // cannot tell something else than the JSON does.
    Json list = Json::array();
    std::size_t id_width = 8;
    auto categories = rules::build_categories(*setup.machine);
    for (const auto& c : categories) {
        // The same rule clean_command() uses when no ids are given; change both together, or this
        // column stops telling what a plain `clean` would take.
        const bool ticked =
            c.selected_by_default && std::find(off.begin(), off.end(), c.id) == off.end();
        Json item = Json::object();
        item["id"] = c.id;
        item["name"] = c.name;
        item["group"] = rules::group_text(c.group);
        item["kind"] = rules::kind_text(c.kind);
        // A category made from a person's own folder is refused whatever its id is; only for the
        // others does the id decide.
        item["safe_unattended"] = !c.user_folder && automation::safe_unattended(c.id);
        item["ticked"] = ticked;
        list.push_back(std::move(item));
        id_width = std::max(id_width, c.id.size() + 2);
    }
    if (o.json) {
        out << to_compact(list) << "\n";
        return done;
    }
    out << padded("ID", id_width) << padded("UNATTENDED", 12) << padded("TICKED", 8) << "NAME\n";
    // The members read here were set above with the types asked for, so the get calls do not
    // throw.
    for (const auto& item : list)
        out << padded(item["id"].get<std::string>(), id_width)
            << padded(item["safe_unattended"].get<bool>() ? "safe" : "-", 12)
            << padded(item["ticked"].get<bool>() ? "yes" : "no", 8)
            << item["name"].get<std::string>() << "\n";
    return done;
}

// ---- clean ------------------------------------------------------------------------------

int clean_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                  std::ostream& err, const Terminal& terminal) {
    Options o = parse(args, 1, {"--trash", "--delete", "--dry-run", "--yes"}, {});
    if (o.help) return show(out, clean_help);
    if (!o.problem.empty()) return usage_error(err, o.problem, clean_help);
    // Refused before the settings are read or anything is measured. With neither option the files
    // go to the Trash.
    if (o.flags.count("--trash") && o.flags.count("--delete"))
        return usage_error(err, "--trash and --delete exclude each other", clean_help);
    const bool delete_for_good = o.flags.count("--delete") > 0;
    const bool dry_run = o.flags.count("--dry-run") > 0;

    Setup setup(err);
    // `chosen` holds pointers into this vector, so it must neither change nor go away until the
    // clean and its output are done.
    auto categories = rules::build_categories(*setup.machine);
    std::vector<const rules::Category*> chosen;
    if (o.words.empty()) {
        const auto off = unticked(setup.settings);
        for (const auto& c : categories)
            if (c.selected_by_default && std::find(off.begin(), off.end(), c.id) == off.end())
                chosen.push_back(&c);
    } else {
        // Ids given by name are taken whether ticked or not, so this is the way to clean a
        // category that is off by default. One unknown id refuses the whole command, including the
        // ids before it, as nothing has been cleaned yet.
        for (const auto& id : o.words) {
            auto it = std::find_if(categories.begin(), categories.end(),
                                   [&](const rules::Category& c) { return c.id == id; });
            if (it == categories.end())
                return usage_error(err, "no category has the id " + id + " (see klarix-cli list)",
                                   clean_help);
            chosen.push_back(&*it);
        }
    }
    // Reached only without ids, since each id given either adds a category or returns. With --json
    // an empty list is printed, so that a reader still gets valid JSON.
    if (chosen.empty()) {
        if (!o.json) err << "klarix-cli: no category is ticked: nothing to clean\n";
        if (o.json) out << "[]\n";
        return nothing_to_do;
    }

    // Comes before the question, the settings check and the clean lock: measuring changes nothing,
    // so a dry run needs none of them and also works while another clean is running.
    if (dry_run) {
        Json would = Json::array();
        std::uint64_t files = 0, bytes = 0;
        for (const auto* c : chosen) {
            auto measured = scan::measure(*c, *setup.machine);
            Json item = Json::object();
            item["category_id"] = c->id;
            item["bytes"] = measured.bytes;
            item["files"] = measured.files;
            would.push_back(std::move(item));
            files += measured.files;
            bytes += measured.bytes;
        }
        if (o.json) {
            out << to_compact(would) << "\n";
        } else {
            for (const auto& item : would)
                out << "would clean " << item["category_id"].get<std::string>() << ": "
                    << format_count(item["files"]) << " files, " << format_bytes(item["bytes"])
                    << "\n";
            out << "would clean in total " << format_count(files) << " files, "
                << format_bytes(bytes) << (delete_for_good ? " for good" : " to the Trash")
                << "; nothing was changed\n";
        }
        // The number of files decides, not the number of categories: two chosen categories with no
        // files between them give nothing_to_do, the status the real clean would give for them.
        return files == 0 ? nothing_to_do : done;
    }

    // Only deleting for good is confirmed; a move to the Trash goes ahead without a question.
    if (delete_for_good && !o.flags.count("--yes")) {
        // With standard input redirected there is nobody to ask, so the clean is refused instead
        // of reading an answer out of a pipe.
        if (!terminal.input) {
            err << "klarix-cli: deleting for good cannot be undone; add --yes to confirm it "
                   "when not running in a terminal\n";
            return failed;
        }
        err << "Delete the files of " << chosen.size()
            << (chosen.size() == 1 ? " category" : " categories")
            << " for good? This cannot be undone. [y/N] " << std::flush;
        std::string answer;
        // At the end of the input the answer stays empty, which counts as no.
        std::getline(in, answer);
        // Only these three spellings confirm: "Yes" or "YES" is a no, as is just pressing Enter.
        if (answer != "y" && answer != "Y" && answer != "yes") {
            err << "Nothing was deleted.\n";
            return failed;
        }
    }

    auto app_folder = settings::system_app_folder();
    // Setup has already printed what the notice says, so only the way forward is told here. It
    // stands before the lock and the first move: a clean must not run on settings of which a part,
    // such as keep paths, may have been left out.
    if (setup.store.clean_blocker()) {
        err << "klarix-cli: nothing was cleaned; run `klarix-cli settings_get` to read the notice "
               "about your settings first.\n";
        return failed;
    }
    // Gives either the lock or the text saying why it could not be had. The lock lives in this
    // variable until the function returns, so the history note below is still covered by it.
    auto lock = automation::take_clean_lock(app_folder);
    if (auto* busy = std::get_if<std::string>(&lock)) {
        err << "klarix-cli: " << *busy << "\n";
        return failed;
    }
    std::vector<std::string> ids;
    for (const auto* c : chosen) ids.push_back(c->id);
    // Files moved to the Trash can be put back with `klarix-cli undo`, as after a clean in
    // the window; a record that cannot be written stops the clean.
    std::atomic<bool> stop{false};
    // Stays empty for --delete and where the system names no app folder; the clean then runs
    // without a record. It keeps a pointer to `stop`, so it must be declared after it and thus be
    // destroyed first.
    std::optional<undo::RecordedMoves> record;
    if (app_folder && !delete_for_good) record.emplace(*app_folder, undo::BySize::Yes, &stop);
    clean::CleanControl control;
    // The flag the record raises when it cannot be written is the one the clean watches, and that
    // is how a failing record ends the clean between two files. Nothing else sets it here.
    control.cancel = &stop;
    if (terminal.errors)
        control.progress = [&](const clean::CleanProgress& p) {
            err << "\rCleaning " << p.category_id << ": " << format_count(p.files_done)
                << " files, " << format_bytes(p.bytes_done) << "      " << std::flush;
        };
    // The remover and the sink must come from the same record: the first asks it before each move
    // whether moving is still allowed, the second tells it afterwards what was moved. With only
    // the sink, files would go on moving after the record had failed. The plain factory is wrapped
    // by name so that both branches of ?: have one type.
    auto outcome = clean::run_clean(
        ids, delete_for_good ? clean::Removal::Delete : clean::Removal::ToTrash, *setup.machine,
        record ? record->remover(platform::system_remover) : clean::RemoverFactory(platform::system_remover),
        record ? record->sink() : clean::TrashedSink{}, control);
    // Called before the outcome is looked at, so that the record is closed properly also when the
    // clean ended with an error.
    std::string unrecorded = record ? record->finish() : std::string();
    if (terminal.errors) err << "\r" << std::string(70, ' ') << "\r" << std::flush;
    // An error carries no results, so nothing is noted in the history.
    if (auto* error = std::get_if<AppError>(&outcome)) {
        err << "klarix-cli: " << error->message << "\n";
        return failed;
    }
    const auto& results = std::get<std::vector<clean::CleanResult>>(outcome);
    // A record that failed is reported but does not settle the exit status: the files moved until
    // then are gone from their places, so the results are still noted and printed.
    if (!unrecorded.empty()) err << "klarix-cli: " << unrecorded << "\n";
    // Also the source of the totals and the exit status below, so the closing line agrees with
    // what the history will show.
    auto history_record = history::clean_record(history::Trigger::Manual, results, *setup.machine);
    // The files have already been removed, so a history that cannot be written is only a warning.
    if (auto problem = history::note(app_folder, history_record); !problem.empty())
        err << "klarix-cli: " << problem << "\n";

    if (o.json) {
        out << to_compact(Json(results)) << "\n";
    } else {
        // The heading's 8 characters plus the gap of two that each id gets as well.
        std::size_t id_width = 10;
        for (const auto& r : results) id_width = std::max(id_width, r.category_id.size() + 2);
        out << padded("CATEGORY", id_width) << right("FREED", 10) << right("FILES", 12)
            << right("LEFT", 8) << "\n";
        for (const auto& r : results)
            out << padded(r.category_id, id_width) << right(format_bytes(r.bytes_freed), 10)
                << right(format_count(r.files_removed), 12)
                << right(format_count(r.files_skipped), 8) << "\n";
        out << (delete_for_good ? "Deleted " : "Moved ") << format_count(history_record.files())
            << " files (" << format_bytes(history_record.bytes()) << ")"
            << (delete_for_good ? " for good" : " to the Trash") << ".\n";
    }
    // One removed file is enough for success: 5 removed and 2 left is done, 0 removed and 2 left
    // is failed, and 0 of both is nothing_to_do.
    if (history_record.files() > 0) return done;
    return history_record.skipped() > 0 ? failed : nothing_to_do;
}

// ---- undo -------------------------------------------------------------------------------

int undo_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // No settings are read and no clean lock is taken: the lock of the undo record is what keeps
    // an undo apart from a clean that is still writing it.
    Options o = parse(args, 1, {}, {});
    if (o.help) return show(out, undo_help);
    if (!o.problem.empty()) return usage_error(err, o.problem, undo_help);
    if (!o.words.empty()) return usage_error(err, "undo takes no arguments", undo_help);
    auto folder = settings::system_app_folder();
    undo::RestoreResult result;
    // Without an app folder there can be no record; the untouched result is then reported like any
    // other.
    if (folder) {
        auto outcome = undo::restore(*folder);
        if (auto* error = std::get_if<std::string>(&outcome)) {
            err << "klarix-cli: " << *error << "\n";
            return failed;
        }
        result = std::get<undo::RestoreResult>(outcome);
        // What came back is no longer freed: the history's totals take it off.
        if (auto problem = history::note(folder, history::restored_record(result));
            !problem.empty())
            err << "klarix-cli: " << problem << "\n";
    }
    if (o.json) {
        out << to_compact(Json(result)) << "\n";
    } else {
        // "Nothing to put back" is said only when all three counts are empty. If 4 files have gone
        // from the Trash and none came back, it says 0 files were put back, then that 4 were no
        // longer there, and the status is nothing_to_do.
        if (result.restored == 0 && result.conflicts.empty() && result.already_gone == 0)
            out << "Nothing to put back.\n";
        else
            out << "Put back " << format_count(result.restored) << " files.\n";
        if (result.already_gone > 0)
            out << format_count(result.already_gone) << " files were no longer in the Trash.\n";
        for (const auto& path : result.conflicts)
            out << "Left in the Trash, something is in its place: " << path << "\n";
    }
    // A single conflict makes the whole undo failed, even when others came back: 10 restored and 1
    // conflict exits as failed, so that a script notices the file still in the Trash.
    if (!result.conflicts.empty()) return failed;
    return result.restored > 0 ? done : nothing_to_do;
}

// ---- history ----------------------------------------------------------------------------

int history_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o = parse(args, 1, {}, {"--limit"});
    if (o.help) return show(out, history_help);
    if (!o.problem.empty()) return usage_error(err, o.problem, history_help);
    if (!o.words.empty()) return usage_error(err, "history takes no arguments", history_help);
    std::size_t limit = 20;
    if (auto it = o.values.find("--limit"); it != o.values.end()) {
        const std::string& text = it->second;
        // The whole text must be a number: "20x" stops before its end, "-1" does not fit an
        // unsigned type, and a value too large gives an error, so each is refused. 0 is accepted.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
        if (error != std::errc() || end != text.data() + text.size())
            return usage_error(err, "--limit needs a whole number", history_help);
    }
    auto folder = settings::system_app_folder();
    history::Contents contents;
    // With no app folder the contents stay empty and the reply is that no cleans are recorded.
    if (folder) contents = history::Journal(*folder).read();
    auto view = history::overview(contents, limit);
    if (o.json) {
        out << to_compact(Json(view)) << "\n";
        return done;
    }
    // Both are tested because `--limit 0` can leave no records to list while there are still
    // months to sum up.
    if (view.records.empty() && view.months.empty()) {
        out << "No cleans recorded yet.\n";
        return done;
    }
    out << padded("TIME", 22) << padded("TRIGGER", 11) << right("FREED", 10) << right("FILES", 10)
        << right("LEFT", 7) << "  CATEGORIES\n";
    for (const auto& r : view.records) {
        std::string names;
        // Joins the ids with commas; the separator is left out before the first.
        for (const auto& c : r.categories) names += (names.empty() ? "" : ", ") + c.id;
        std::string trigger(history::trigger_text(r.trigger));
        out << padded(history::utc_text(r.time), 22) << padded(trigger, 11)
            // What an undo put back counts against what was freed.
            << right((r.trigger == history::Trigger::Undo ? "-" : "") + format_bytes(r.bytes()), 10)
            << right(format_count(r.files()), 10)
            << right(format_count(r.skipped()), 7) << "  " << names
            << (r.error.empty() ? "" : "  (" + r.error + ")") << "\n";
    }
    if (view.more > 0) out << "... and " << view.more << " older cleans (--limit)\n";
    out << "\n" << padded("MONTH", 10) << right("FREED", 10) << right("CLEANS", 8) << "\n";
    for (const auto& m : view.months)
        out << padded(m.month, 10) << right(format_bytes(m.bytes), 10)
            << right(std::to_string(m.runs), 8) << "\n";
    out << "In total " << format_bytes(view.bytes) << " in " << view.runs << " cleans.\n";
    return done;
}

// ---- auto -------------------------------------------------------------------------------

Json status_json(const automation::AutoSettings& s, const automation::ScheduleStatus& schedule,
                 const automation::RunState& state) {
    // Used by status and by on and off, so that a script reads the same members after a change as
    // when it only asks.
    Json j = Json::object();
    j["settings"] = s;
    j["schedule"] = schedule;
    // A time of 0 or less means there has been no such run and becomes null, so that readers do
    // not take it for a date in 1970.
    auto time = [](std::int64_t t) { return t > 0 ? Json(history::utc_text(t)) : Json(nullptr); };
    j["last_scheduled"] = time(state.last_scheduled);
    j["last_low_space"] = time(state.last_low_space);
    return j;
}

int auto_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const Terminal& terminal) {
    // Accepts the options of every action at once, because the action may come after them, as in
    // `auto --daily on`. Which of them go with the action is checked further down.
    Options o = parse(args, 1,
                      {"--daily", "--weekly", "--monthly", "--no-schedule", "--no-low-space",
                       "--delete", "--trash", "--no-trash-expiry", "--login-check", "--scheduled",
                       "--if-low-space", "--if-due"},
                      {"--below", "--trash-expiry"});
    if (o.help) return show(out, auto_help);
    if (!o.problem.empty()) return usage_error(err, o.problem, auto_help);
    if (o.words.size() != 1)
        return usage_error(err, "auto needs one of status, on, off, run", auto_help);
    const std::string action = o.words[0];
    // Returns the first option that is not in `ok`, or an empty string. Flags are looked at before
    // options with values, each in sorted order, so the one named need not be the first typed.
    auto allowed = [&](std::set<std::string> ok) {
        for (const auto& flag : o.flags)
            if (!ok.count(flag)) return flag;
        for (const auto& [key, value] : o.values)
            if (!ok.count(key)) return key;
        return std::string();
    };
    const std::set<std::string> on_options{"--daily",       "--weekly",          "--monthly",
                                           "--no-schedule", "--no-low-space",    "--delete",
                                           "--trash",       "--no-trash-expiry", "--login-check",
                                           "--below",       "--trash-expiry"};
    const std::set<std::string> run_options{"--scheduled", "--if-low-space", "--if-due"};
    std::string stray;
    // These two take only --json and --help, which parse() keeps apart from the flags, so the
    // allowed set is empty.
    if (action == "status" || action == "off")
        stray = allowed({});
    else if (action == "on")
        stray = allowed(on_options);
    else if (action == "run")
        stray = allowed(run_options);
    else
        return usage_error(err, "unknown auto action " + action, auto_help);
    if (!stray.empty())
        return usage_error(err, stray + " does not go with auto " + action, auto_help);

    // Setup is not used: status, on and off need no machine, and `run` builds its own below from
    // these settings and deals with the notice more strictly.
    settings::Store store(settings::system_app_folder);
    Json settings = store.load();
    automation::AutoSettings s = automation::read_settings(settings);
    auto host = automation::system_schedule_host();
    auto folder = settings::system_app_folder();

    if (action == "status") {
        auto schedule = automation::schedule_status(s, host);
        auto state = folder ? automation::read_state(*folder) : automation::RunState{};
        if (o.json) {
            out << to_compact(status_json(s, schedule, state)) << "\n";
            return done;
        }
        out << "Automatic cleaning is " << (s.enabled ? "on" : "off") << ".\n";
        out << "Schedule: " << automation::schedule_text(s.schedule) << "\n";
        // A size in bytes takes precedence over a share: with low_space_bytes at 0 and
        // low_space_percent at 10 this prints "below 10%".
        out << "Low space: "
            << (!s.low_space ? std::string("off")
                             : "below " + (s.low_space_bytes > 0
                                               ? format_bytes(s.low_space_bytes)
                                               : std::to_string(s.low_space_percent) + "%"))
            << "\n";
        out << "Removal: "
            << (s.removal == automation::Removal::ToTrash ? "to the Trash" : "for good") << "\n";
        out << "Trash expiry: "
            << (s.trash_expiry ? std::to_string(s.trash_expiry_days) + " days" : std::string("off"))
            << "\n";
        out << "Scheduled by: " << schedule.scheduler << "\n" << schedule.message << "\n";
        // The later of the two occasions; if neither has happened both are 0 and the text is
        // "never".
        const std::int64_t last = std::max(state.last_scheduled, state.last_low_space);
        out << "Last automatic run: " << (last > 0 ? history::utc_text(last) : std::string("never"))
            << "\n";
        return done;
    }

    if (action == "on" || action == "off") {
        if (action == "off") {
            // The schedule, the threshold and the other choices are kept, so a later `auto on`
            // without options brings back the same arrangement.
            s.enabled = false;
        } else {
            // From here to apply_schedule() only the local copy `s` changes, so each usage error
            // on the way leaves the saved settings and the schedule as they were. An option that
            // is not given keeps the earlier choice.
            s.enabled = true;
            auto pick = [&](const char* flag) { return o.flags.count(flag) > 0; };
            // The bools add up as integers: `--daily --weekly` gives 2 and is refused, and 0
            // leaves the schedule alone.
            int schedules =
                pick("--daily") + pick("--weekly") + pick("--monthly") + pick("--no-schedule");
            if (schedules > 1) return usage_error(err, "choose one schedule", auto_help);
            if (pick("--daily")) s.schedule = automation::Schedule::Daily;
            if (pick("--weekly")) s.schedule = automation::Schedule::Weekly;
            if (pick("--monthly")) s.schedule = automation::Schedule::Monthly;
            if (pick("--no-schedule")) s.schedule = automation::Schedule::None;
            if (pick("--delete") && pick("--trash"))
                return usage_error(err, "--trash and --delete exclude each other", auto_help);
            if (pick("--delete")) s.removal = automation::Removal::Delete;
            if (pick("--trash")) s.removal = automation::Removal::ToTrash;
            if (auto it = o.values.find("--below"); it != o.values.end()) {
                if (pick("--no-low-space"))
                    return usage_error(err, "--below and --no-low-space exclude each other",
                                       auto_help);
                auto threshold = automation::parse_threshold(it->second);
                if (!threshold)
                    return usage_error(
                        err, "--below needs a size such as 20G or a share such as 10%", auto_help);
                // Giving a threshold also turns the check on. Both figures are overwritten, so
                // nothing of an earlier threshold of the other kind stays behind.
                s.low_space = true;
                s.low_space_percent = threshold->percent;
                s.low_space_bytes = threshold->bytes;
            }
            // Only the switch goes off; the threshold's figures stay in the settings.
            if (pick("--no-low-space")) s.low_space = false;
            if (auto it = o.values.find("--trash-expiry"); it != o.values.end()) {
                if (pick("--no-trash-expiry"))
                    return usage_error(
                        err, "--trash-expiry and --no-trash-expiry exclude each other", auto_help);
                std::uint64_t days = 0;
                const std::string& text = it->second;
                auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
                // The text must be a number to its last character and lie in the range: "30"
                // passes, while "30d", "0" and "3651" are refused.
                if (error != std::errc() || end != text.data() + text.size() || days < 1 ||
                    days > 3650)
                    return usage_error(err, "--trash-expiry needs a number of days from 1 to 3650",
                                       auto_help);
                s.trash_expiry = true;
                s.trash_expiry_days = days;
            }
            if (pick("--no-trash-expiry")) s.trash_expiry = false;
            if (pick("--login-check")) s.login_check = true;
            // Tested after all the options, since they count together: `--no-schedule --below 10%`
            // still has a trigger, while `--no-schedule` alone has one only if the low-space check
            // was already on.
            if (!s.has_trigger())
                return usage_error(err,
                                   "automatic cleaning needs a schedule or a free-space threshold",
                                   auto_help);
        }
        // Called for off as well; `enabled` is false then, and what was scheduled is to be
        // removed.
        auto schedule = automation::apply_schedule(s, host);
        // The settings say what the person asked for; the schedule says whether it is in place.
        settings[automation::settings_member] = s;
        // Saves the whole settings as loaded above with just this one member replaced, so
        // everything else the person has set is kept.
        if (auto problem = store.save(settings); !problem.empty()) {
            err << "klarix-cli: " << problem << "\n";
            return failed;
        }
        auto state = folder ? automation::read_state(*folder) : automation::RunState{};
        if (o.json)
            out << to_compact(status_json(s, schedule, state)) << "\n";
        else
            out << schedule.message << "\n";
        // Turned on but not in place counts as failed, although the choice has been saved: without
        // this a script would believe that cleaning will happen. The hint is left out with --json
        // so that the output stays a single document.
        if (s.enabled && !schedule.active) {
            if (!o.json && schedule.login_check_offered)
                out << "Run klarix-cli auto on --login-check to check at each login instead.\n";
            return failed;
        }
        return done;
    }

    // run
    int occasions = static_cast<int>(o.flags.size());
    // The check above let only the three occasion flags through for `run`, so the number of flags
    // is the number of occasions.
    if (occasions > 1)
        return usage_error(err, "choose one of --scheduled, --if-low-space, --if-due", auto_help);
    // Without a flag the person asked for the run now, which does not depend on a schedule being
    // due.
    auto occasion = automation::Occasion::Requested;
    if (o.flags.count("--scheduled")) occasion = automation::Occasion::Scheduled;
    if (o.flags.count("--if-low-space")) occasion = automation::Occasion::LowSpace;
    if (o.flags.count("--if-due")) occasion = automation::Occasion::Due;
    // Unlike a manual clean, which goes on without the folder, an automatic run is given it as one
    // of its services and cannot start without it.
    if (!folder) {
        err << "klarix-cli: this system names no folder for Klarix's own files\n";
        return failed;
    }
    if (auto held = store.clean_blocker()) {
        // Unattended, nobody has seen what was left out of the settings: nothing is cleaned,
        // and the person is told.
        (void)platform::show_notice({"Klarix did not clean", *held, true});
        // The outcome of showing the notice is ignored, so the text is written here too and is not
        // lost where no desktop can show it.
        err << "klarix-cli: " << *held << "\n";
        return failed;
    }
    platform::UserFolders folders = platform::user_folders();
    auto files = platform::system_file_system();
    // Put together as in Setup, but from the settings already loaded. It is built on *files, so
    // `files` has to stay alive until the run is over.
    rules::Machine machine{folders,
                           *files,
                           platform::folder_layout(),
                           rules::KeepList(settings::keep_paths(settings)),
                           platform::system_recycle_bin(),
                           settings::custom_folders(settings),
                           store.file()};
    automation::RunServices services{machine, *folder, settings};
    // Translates the platform's figures into the type automation uses; when the drive cannot be
    // measured the run gets no value instead of a zero, which would look like a full disk.
    services.free_space = []() -> std::optional<automation::FreeSpace> {
        auto space = platform::system_disk_space();
        if (!space) return std::nullopt;
        return automation::FreeSpace{space->total_bytes, space->free_bytes};
    };
    services.make_remover = platform::system_remover;
    // Shown once the run is over and its lock released: the notice may wait a while for a click,
    // and a clean started from the window meanwhile must not find the run still going.
    std::optional<automation::Notice> notice;
    // Only stores it; should the run send more than one, the last is shown.
    services.notify = [&](const automation::Notice& n) { notice = n; };
    if (terminal.errors)
        services.progress = [&](const clean::CleanProgress& p) {
            err << "\rCleaning " << p.category_id << ": " << format_count(p.files_done)
                << " files, " << format_bytes(p.bytes_done) << "      " << std::flush;
        };
    auto outcome = automation::run_unattended(occasion, services);
    if (terminal.errors) err << "\r" << std::string(70, ' ') << "\r" << std::flush;
    // Waiting for a click happens here, so the JSON or the closing line below is printed only
    // after show_notice() has returned.
    if (notice) {
        platform::DesktopNotice shown{notice->title, notice->body, notice->failed};
        shown.on_click = open_history_window;
        shown.click_wait = notice_click_wait;
        shown.click_label = "Open history";
        auto problem = platform::show_notice(shown);
        // A notice that could not be shown does not change the result of the run, so it is
        // mentioned only to someone at a terminal.
        if (!problem.empty() && terminal.errors) err << "klarix-cli: " << problem << "\n";
    }

    // Indexed by the numeric value of RunStatus, so the order must follow its enumerators; adding
    // or moving one there means changing this list as well.
    const char* status_names[] = {"cleaned", "nothing_to_do", "not_due", "busy", "failed"};
    if (o.json) {
        // Printed for every status, failures included; the switch below still writes its messages
        // to the error stream and sets the exit status.
        Json j = Json::object();
        j["status"] = status_names[static_cast<int>(outcome.status)];
        j["message"] = outcome.message;
        j["categories"] = outcome.categories;
        j["record"] = outcome.record ? Json(*outcome.record) : Json(nullptr);
        out << to_compact(j) << "\n";
    }
    switch (outcome.status) {
        case automation::RunStatus::Cleaned:
            if (!o.json && outcome.record)
                out << "Freed " << format_bytes(outcome.record->bytes()) << " in "
                    << format_count(outcome.record->files()) << " files.\n";
            // A run that cleaned can still carry a message, which is passed on without making it a
            // failure.
            if (!outcome.message.empty()) err << "klarix-cli: " << outcome.message << "\n";
            return done;
        // Counts as nothing_to_do, whereas a manual clean that finds the lock taken fails: for a
        // timer, another clean at work is no reason to report an error.
        case automation::RunStatus::Busy:
            // Said even when not on a terminal: the journal of the timer shows it.
            err << "klarix-cli: already running: " << outcome.message << "\n";
            return nothing_to_do;
        case automation::RunStatus::NothingToDo:
        case automation::RunStatus::NotDue:
            // Quiet, as a timer's run should be; told only to someone watching.
            if (terminal.errors) err << outcome.message << "\n";
            return nothing_to_do;
        case automation::RunStatus::Failed:
            err << "klarix-cli: " << outcome.message << "\n";
            return failed;
    }
    // Each case returns, so this is reached only by a status value that has no case.
    return failed;
}

}  // namespace

bool is_subcommand(std::string_view name) {
    // The help words count as subcommands, so that run() sends them to run_subcommand() and not to
    // the command handler.
    if (name == "--help" || name == "-h" || name == "help") return true;
    return std::find(std::begin(subcommand_names), std::end(subcommand_names), name) !=
           std::end(subcommand_names);
}

int run_subcommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err, const Terminal& terminal) {
    // Needs at least one argument, as at() throws on an empty list; run() calls this only after
    // is_subcommand() has accepted args[0].
    const std::string& name = args.at(0);
    if (name == "--help" || name == "-h" || name == "help") {
        out << general_help;
        return done;
    }
    if (name == "scan") return scan_command(args, out, err, terminal);
    if (name == "list") return list_command(args, out, err);
    if (name == "clean") return clean_command(args, in, out, err, terminal);
    if (name == "undo") return undo_command(args, out, err);
    if (name == "history") return history_command(args, out, err);
    // No test is needed for auto: it is the one name is_subcommand() accepts that has not been
    // handled above.
    return auto_command(args, out, err, terminal);
}

}  // namespace klarix::cli
