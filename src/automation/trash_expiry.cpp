/*
 * Deletes old items from the home Trash by the dates in its own records. expire_trash lists
 * `files` and `info` once, then for each record reads the text, has deletion_time turn its date
 * into seconds and compares that with the cutoff. A trashed folder loses its files first and then
 * its emptied folders through EmptiedFolders, while anything else goes as a single entry. A record
 * is deleted only after its item is gone, so what remains in the Trash keeps its record.
 */
#include "automation/trash_expiry.hpp"

#include <charconv>
#include <ctime>
#include <map>

#include "platform/app_files.hpp"

namespace klarix::automation {
namespace {

using platform::Candidate;

constexpr std::string_view info_suffix = ".trashinfo";

// Removes the folders of a trashed folder once their files are gone, deepest first; kept
// folders (and so the folders above them) stay.
class EmptiedFolders final : public platform::WalkVisitor {
  public:
    EmptiedFolders(const rules::Path& root, const rules::KeepList& keep, platform::Remover& remover)
        : m_root(root), m_keep(keep), m_remover(remover) {}

    // A link is never entered, so nothing outside the trashed folder is reached through it. A
    // folder on the keep list is not entered either, which leaves its inner folders alone.
    platform::Descend entry(const rules::Path& folder, const platform::Entry& entry) override {
        if (entry.reparse || entry.kind != platform::EntryKind::Folder ||
            m_keep.holds(folder, entry.name))
            return platform::Descend::No;
        return platform::Descend::Yes;
    }

    // Runs on the way back up, when the folder's own subfolders have been handled, so a chain such
    // as a/b/c can collapse from c to a.
    void left(const rules::Path& folder, const platform::Entry& entry) override {
        m_remover.remove_empty_folder(m_root, folder / entry.name);
    }

  private:
    const rules::Path& m_root;
    const rules::KeepList& m_keep;
    platform::Remover& m_remover;
};

// Reads exactly `length` characters. Text that is too short, or a field with a stray character
// such as "1x", gives nothing, because the parse has to end at the field's last character.
std::optional<int> number(std::string_view text, std::size_t at, std::size_t length) {
    if (at + length > text.size()) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
    if (error != std::errc() || end != text.data() + at + length) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> deletion_time(std::string_view trashinfo) {
    constexpr std::string_view key = "DeletionDate=";
    std::string_view value;
    bool found = false;
    // The first DeletionDate line decides and later ones are not looked at. A last line without a
    // newline is still read, and a trailing carriage return is dropped.
    while (!trashinfo.empty() && !found) {
        auto end = trashinfo.find('\n');
        std::string_view line = trashinfo.substr(0, end);
        trashinfo.remove_prefix(end == std::string_view::npos ? trashinfo.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(key)) {
            value = line.substr(key.size());
            found = true;
        }
    }
    // YYYY-MM-DDThh:mm:ss, in the local time of whoever deleted the item.
    if (!found || value.size() < 19 || value[4] != '-' || value[7] != '-' || value[10] != 'T' ||
        value[13] != ':' || value[16] != ':')
        return std::nullopt;
    auto y = number(value, 0, 4), mo = number(value, 5, 2), d = number(value, 8, 2);
    auto h = number(value, 11, 2), mi = number(value, 14, 2), s = number(value, 17, 2);
    // Second 60 is let through for a leap second; mktime carries it into the next minute.
    if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 ||
        *mi > 59 || *s > 60)
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so "2026-03-01" becomes tm_year 126, tm_mon 2
    // and tm_mday 1.
    std::tm local{};
    local.tm_year = *y - 1900;
    local.tm_mon = *mo - 1;
    local.tm_mday = *d;
    local.tm_hour = *h;
    local.tm_min = *mi;
    local.tm_sec = *s;
    local.tm_isdst = -1;  // whatever daylight saving time was in force then
    std::time_t at = std::mktime(&local);
    if (at == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(at);
}

clean::CleanResult expire_trash(const rules::Machine& machine, std::uint64_t days, std::int64_t now,
                                platform::Remover& remover, const std::atomic<bool>* cancel) {
    clean::CleanResult result;
    result.category_id = trash_expiry_id;
    if (!machine.folders.data_home) return result;
    const rules::Path trash = *machine.folders.data_home / "Trash";
    const rules::Path files = trash / "files";
    const rules::Path info = trash / "info";
    // With 30 days and `now` at 1000000000, the cutoff is 1000000000 - 2592000 = 997408000. An
    // item deleted at exactly that second stays; one second earlier and it goes.
    const std::int64_t cutoff = now - static_cast<std::int64_t>(days) * 24 * 3600;

    // Keyed by name, so each record finds its item without listing the folder again.
    std::map<rules::Path::string_type, platform::Entry> items;
    machine.files.list(files,
                       [&](const platform::Entry& entry) { items.emplace(entry.name, entry); });
    // Collected before the loop starts, because the loop deletes from this same folder.
    std::vector<platform::Entry> records;
    machine.files.list(info, [&](const platform::Entry& entry) {
        if (entry.kind != platform::EntryKind::File || entry.reparse) return;
        if (platform::path_text(rules::Path(entry.name)).ends_with(info_suffix))
            records.push_back(entry);
    });

    for (const auto& record : records) {
        // Checked between items only: an item that has been started is finished, together with its
        // record.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            result.cancelled = true;
            break;
        }
        auto text = platform::read_whole_file(info / record.name);
        if (text.status != platform::ReadStatus::Read) continue;
        auto deleted = deletion_time(text.bytes);
        // Only what is older than the chosen days; an unreadable date never counts as old.
        if (!deleted || *deleted >= cutoff) continue;
        // "report.txt.trashinfo" belongs to the item "report.txt".
        const auto item_name = record.name.substr(0, record.name.size() - info_suffix.size());
        const Candidate record_file =
            Candidate::below(info, info, record.name, record.size, record.id);
        auto item = items.find(item_name);
        if (item == items.end()) {
            // The item went some other way: its record alone would list a ghost in the Trash.
            remover.delete_file(record_file);
            continue;
        }
        const platform::Entry& entry = item->second;
        // Skipping here leaves the record as well, so a kept item can still be restored from the
        // Trash.
        if (machine.keep.covers(files / entry.name)) continue;
        const rules::Path item_path = files / entry.name;
        if (entry.kind == platform::EntryKind::Folder && !entry.reparse) {
            std::vector<Candidate> inside;
            // The files are gathered first and deleted afterwards, so the selection does not read
            // folders that are changing under it. Kept files are not handed over, and so their
            // folders do not become empty.
            rules::select_files(
                machine.files, item_path, 0, rules::selection_cutoff(0), machine.keep,
                [&](const rules::SelectedFile& file) {
                    inside.push_back(Candidate::below(files, file.folder, file.entry.name,
                                                      file.size(), file.entry.id));
                });
            for (const auto& file : inside)
                clean::count_fate(result, file, remover.delete_file(file));
            // The walk covers the folders below the item; the item's own folder follows last,
            // since it can be empty only after them.
            EmptiedFolders folders(files, machine.keep, remover);
            machine.files.walk(item_path, folders);
            remover.remove_empty_folder(files, item_path);
        } else {
            // A link to a folder also comes here and is removed as one entry, without its target
            // being walked.
            Candidate file = Candidate::below(files, files, entry.name, entry.size, entry.id);
            clean::count_fate(result, file, remover.delete_file(file));
        }
        // The record goes with its item, and stays while anything of the item is left.
        if (!remover.exists(Candidate::below(files, files, entry.name, 0, {})))
            remover.delete_file(record_file);
    }
    return result;
}

}  // namespace klarix::automation
