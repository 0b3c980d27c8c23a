/*
 * Turns what a clean, a move to the Trash or an undo answered into a history record, and hands
 * finished records to the journal. The builders fill in the time, the trigger and the category
 * entries, and those that start from a clean or a move share one routine for the skip reasons.
 * Building writes nothing: the caller passes the record to note(), which decides whether it
 * deserves a line and gives back the journal's error text.
 */
#include "history/clean_record.hpp"

#include <map>

#include "rules/catalogue.hpp"
#include "rules/custom.hpp"

namespace klarix::history {

void add_skip_reasons(CategoryEntry& entry, const clean::SkipReasons& skipped) {
    const std::pair<const char*, std::uint64_t> reasons[] = {
        {"in_use", skipped.in_use},
        {"no_trash", skipped.no_trash},
        {"denied", skipped.denied},
        {"changed", skipped.changed},
    };
    // A reason that held back no files is left out, so the list stays empty when nothing was
    // skipped.
    for (const auto& [reason, count] : reasons)
        if (count > 0) entry.skipped.emplace_back(reason, count);
}

Record clean_record(Trigger trigger, std::span<const clean::CleanResult> results,
                    const rules::Machine& machine, std::int64_t time) {
    // The names come from the catalogue itself: expanding it again would walk the disk.
    std::map<std::string, std::string, std::less<>> names;
    for (const auto& rule : rules::catalogue(machine.layout))
        names.emplace(std::string(rule.id), std::string(rule.name));
    // emplace keeps the first name given to an id, so an added folder cannot rename a catalogue
    // category.
    for (const auto& folder : machine.custom)
        names.emplace(rules::custom_category_id(folder.id), folder.name);

    Record record;
    record.time = time;
    record.trigger = trigger;
    for (const auto& result : results) {
        CategoryEntry entry;
        entry.id = result.category_id;
        auto name = names.find(result.category_id);
        // A result whose id is in neither source shows the id itself as its name.
        entry.name = name != names.end() ? name->second : result.category_id;
        entry.files = result.files_removed;
        entry.bytes = result.bytes_freed;
        entry.bytes_on_disk = result.freed_on_disk;
        entry.to_trash = result.moved_to_trash;
        add_skip_reasons(entry, result.skipped);
        // One cancelled result marks the whole record, and later results cannot clear it.
        record.cancelled = record.cancelled || result.cancelled;
        record.categories.push_back(std::move(entry));
    }
    return record;
}

Record picked_record(const trashing::TrashPathsResult& result, std::int64_t time) {
    Record record;
    record.time = time;
    record.trigger = Trigger::Picked;
    record.cancelled = result.cancelled;
    CategoryEntry entry;
    entry.id = picked_entry_id;
    entry.name = "Chosen files and folders";
    entry.files = result.moved;
    entry.bytes = result.bytes;
    entry.to_trash = true;
    add_skip_reasons(entry, result.skipped);
    record.categories.push_back(std::move(entry));
    return record;
}

// The counts are stored as positive numbers; it is Trigger::Undo that makes the journal and its
// totals subtract them.
Record restored_record(std::uint64_t files, std::uint64_t bytes, std::int64_t time) {
    Record record;
    record.time = time;
    record.trigger = Trigger::Undo;
    CategoryEntry entry;
    entry.id = restored_entry_id;
    entry.name = "Put back from the Trash";
    entry.files = files;
    entry.bytes = bytes;
    entry.to_trash = false;
    record.categories.push_back(std::move(entry));
    return record;
}

Record restored_record(const undo::RestoreResult& result, std::int64_t time) {
    Record record = restored_record(result.restored, result.bytes, time);
    // front() exists because the call above adds exactly one entry.
    record.categories.front().bytes_on_disk = result.bytes_on_disk;
    return record;
}

std::string note(const std::optional<Path>& folder, const Record& record) {
    // A clean that found nothing to do leaves no line: the history lists what happened.
    if (!folder ||
        (record.files() == 0 && record.skipped() == 0 && !record.cancelled && record.error.empty()))
        return {};
    return Journal(*folder).append(record);
}

}  // namespace klarix::history
