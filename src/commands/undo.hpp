#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/command.hpp"
#include "platform/files.hpp"
#include "platform/removal.hpp"

namespace klarix::undo {

using Path = std::filesystem::path;

constexpr const char* record_name = "last-clean.json";

// The record is JSON Lines: a first line {"version":2}, then one entry per line, so that it is
// written while a clean runs and read back an entry at a time, however many files it names.
// The whole-document form of version 1 ({"version":1,"files":[...]}) is still read.
constexpr int record_version = 2;

// One file of a Trash clean: where it was, and where it went in the Trash.
struct TrashedFile {
    Path original;
    Path trash;                   // the trash folder, holding files/ and info/
    Path::string_type name;       // its name in files/; its record is info/NAME.trashinfo
    // The Recycle Bin keeps where it put a file to itself (trash and name are then empty); it is
    // found there again by its original path, its size (none where a size tells nothing, as for
    // a folder) and the span of time in which the shell moved it (100-ns units since
    // 1601-01-01 UTC).
    std::optional<std::uint64_t> size = std::nullopt;
    std::int64_t moved_after = 0;
    std::int64_t moved_before = 0;

    bool in_recycle_bin() const { return moved_before != 0; }
};

// Whether an entry's size helps find it in the Recycle Bin: a file's does; a folder moved
// whole (whose size the bin reports its own way) is found by path and time alone.
enum class BySize { Yes, No };
// The record's entry for a file or folder a clean or a move sent to the Trash.
TrashedFile trashed_entry(const platform::Candidate& entry, const platform::TrashPlace& place,
                          BySize by_size);

// An entry's line in the record. New members go at the end of both, and only here.
void to_json(Json& j, const TrashedFile& f);
// The entry a line holds; nothing when it is not one (wrong types, a name that is not a plain
// name in files/, an original path that is not absolute): such a line is passed over.
std::optional<TrashedFile> entry_from_json(const Json& j);

// Writes the record of one Trash clean as the clean goes: each entry is appended (buffered) to
// a file of its own beside the record, and commit() puts that file in the record's place, so
// the record never holds half of a clean and the memory does not grow with the clean.
// Nothing is touched before the first entry or commit(). A writer dropped without commit()
// removes its file and leaves the last record as it was.
class RecordWriter {
  public:
    explicit RecordWriter(Path folder);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    void add(const TrashedFile& file);
    std::uint64_t entries() const { return m_entries; }

    // Forces the record out to the storage device and renames it over the last one (also
    // when it holds no entry). Returns the error text, or empty. When it fails, the last
    // record is removed too: an undo must never put back an earlier clean's files instead.
    std::string commit();

  private:
    bool open();
    void write_buffer();
    void drop();

    Path m_folder;
    Path m_pending;
    std::optional<platform::File> m_file;
    std::string m_buffer;
    std::uint64_t m_entries = 0;
    std::string m_error;  // the first failure; nothing more is written after it
};

// Reads a record one entry at a time: memory is bounded by its longest line, not by its length
// (a version 1 record is read whole, as it was written).
class RecordReader {
  public:
    enum class Status { Read, Missing, Unreadable };
    explicit RecordReader(const Path& record);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    Status status() const { return m_status; }
    // The next entry; nothing at the end. Lines that are not entries (garbage, or the last line
    // of a record cut short) are passed over.
    std::optional<TrashedFile> next();

  private:
    // The next line without its end; nothing at the end of the file. Lines longer than any
    // entry can be are passed over whole.
    std::optional<std::string> line();

    Status m_status = Status::Missing;
    std::optional<platform::File> m_file;
    std::string m_chunk;
    std::size_t m_at = 0;
    bool m_end = false;
    // Version 1: the whole document and the next index in its list.
    Json m_whole;
    std::size_t m_index = 0;
};

// Writes a whole record at once (as a clean would have written it entry by entry).
std::string write_record(const Path& folder, const std::vector<TrashedFile>& files);

struct RestoreResult {
    std::uint64_t restored = 0;
    std::uint64_t already_gone = 0;  // no longer in the Trash
    // Files left in the Trash because something now exists at their original path.
    std::vector<std::string> conflicts;
};
void to_json(Json& j, const RestoreResult& r);

// What putting back one entry came to.
enum class PutBack { Restored, Gone, Conflict };
// Puts one file of the record back from the Trash, recreating the folders above it, never over
// something that exists at its path. (Recycle Bin entries go through the bin: see restore().)
PutBack put_back(const TrashedFile& file);

// Puts back every file of the record that is still in the Trash; those that cannot go back
// (something exists at their path) stay in the Trash, and the record then holds only them.
// No record: nothing to restore. Fails with a text when the record cannot be read.
std::variant<RestoreResult, std::string> restore(const Path& folder);

}  // namespace klarix::undo
