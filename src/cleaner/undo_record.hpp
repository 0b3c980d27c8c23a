#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "commands/clean.hpp"
#include "commands/command.hpp"
#include "platform/app_files.hpp"
#include "platform/files.hpp"
#include "platform/removal.hpp"

// The record of the last clean (or move) to the Trash, which undo reads: what it holds, how a
// clean writes it while it moves files, and the one lock every writer and undo take.
namespace klarix::undo {

using Path = std::filesystem::path;

constexpr const char* record_name = "last-clean.json";
// Beside the record; see RecordLock.
constexpr const char* lock_name = "last-clean.lock";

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
    // In a Trash folder: what it was at the move. Entries of records written before it was
    // kept have none, and are never put back (nothing tells them from a file that took their
    // name since).
    std::optional<platform::TrashedIdentity> identity = std::nullopt;
    // The space on disk the clean counted as freed by this move, which undo takes back. None in
    // records written before it was kept.
    std::optional<std::uint64_t> freed = std::nullopt;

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

// The one lock of the record, shared by every process of the user: a clean holds it from its
// first move to its end, an undo for the whole of its run. So an undo never reads, rewrites or
// removes a record that a clean is writing, and two undos never put back the same files.
// Whoever takes it first removes what writers that were killed left behind (see
// remove_stale_files()).
class RecordLock {
  public:
    // Waits until the lock is free. Fails with a text when its file cannot be made.
    static std::variant<RecordLock, std::string> wait(const Path& folder);
    // Nothing when someone holds it now.
    static std::variant<std::optional<RecordLock>, std::string> try_take(const Path& folder);

  private:
    explicit RecordLock(platform::FileLock lock) : m_lock(std::move(lock)) {}
    platform::FileLock m_lock;
};

// Removes from `folder` what writers left behind when their process ended before they did:
// record files being written (none is, while the lock is held) and settings files being
// written by a process that no longer runs.
void remove_stale_files(const Path& folder);

// How the record's bytes reach its file. Tests put in one that fails as a full or failing disk
// does.
using RecordWrite =
    std::function<platform::OsStatus(platform::File& file, std::span<const std::uint8_t> bytes)>;

// Writes the record of one Trash clean or move in place, as the files move. begin(), called
// before the first file moves, takes the lock (waiting for an undo or another clean to end)
// and puts an empty record in the last one's place, for good on the device: from then on no
// undo puts back the clean before, whatever happens to this one. flush(), called before more
// files move, writes the entries added so far, so that a record left by a killed process names
// every file it moved but those of the last step. commit() forces the record out to the device
// and lets go of the lock.
class RecordWriter {
  public:
    explicit RecordWriter(Path folder, RecordWrite write = {});
    // Writes what was added and lets go of the lock.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // The error text, or empty. Once something failed, nothing more is written.
    std::string begin();
    bool begun() const { return m_file.has_value() || !m_error.empty(); }
    // Adds one entry (beginning first, when not begun); flush() writes it.
    void add(const TrashedFile& file);
    std::string flush();
    std::string commit();

    std::uint64_t entries() const { return m_entries; }   // added
    std::uint64_t written() const { return m_written; }   // of those, written to the file
    const std::string& error() const { return m_error; }

  private:
    Path m_folder;
    RecordWrite m_write;
    std::optional<RecordLock> m_lock;
    std::optional<platform::File> m_file;
    std::string m_buffer;
    std::uint64_t m_entries = 0;
    std::uint64_t m_buffered = 0;
    std::uint64_t m_written = 0;
    std::string m_error;  // the first failure
};

// Writes a whole new record beside the last one and puts it in the last one's place in one step
// on commit(); dropped without commit(), it leaves the last record as it was. An undo (which
// holds the lock) writes the entries it leaves in the Trash with it.
class RecordReplacement {
  public:
    explicit RecordReplacement(Path folder);
    ~RecordReplacement();
    RecordReplacement(const RecordReplacement&) = delete;
    RecordReplacement& operator=(const RecordReplacement&) = delete;

    void add(const TrashedFile& file);
    std::uint64_t entries() const { return m_entries; }
    // Forces the new record out to the device and renames it over the last one. Returns the
    // error text, or empty; the last record is then left as it was.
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
    std::string m_error;
    bool m_committed = false;
};

// Writes a whole record at once, under the lock (as a clean would have written it entry by
// entry).
std::string write_record(const Path& folder, const std::vector<TrashedFile>& files);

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
    // The next entry; nothing at the end. Lines that are not entries are passed over: garbage
    // and entries edited out of shape are counted in passed_over(); the last line of a record
    // cut short (it has no end) is not.
    std::optional<TrashedFile> next();
    std::uint64_t passed_over() const { return m_passed_over; }

  private:
    // The next line without its end; nothing at the end of the file. Lines longer than any
    // entry can be are passed over whole. `ended`: whether the line had its end.
    std::optional<std::string> line(bool& ended);

    Status m_status = Status::Missing;
    std::optional<platform::File> m_file;
    std::string m_chunk;
    std::size_t m_at = 0;
    bool m_end = false;
    std::uint64_t m_passed_over = 0;
    // Version 1: the whole document and the next index in its list.
    Json m_whole;
    std::size_t m_index = 0;
};

// A clean or a move to the Trash, recorded for undo as it goes: every file moved is written to
// the record, and once the record cannot be written nothing more is moved.
class RecordedMoves {
  public:
    // `stop`, when given, is raised when the record fails, so that a clean stops between two
    // files instead of selecting on.
    RecordedMoves(Path folder, BySize by_size, std::atomic<bool>* stop = nullptr,
                  RecordWrite write = {});

    // Makes removers that move through the inner one's and move nothing once the record has
    // failed; before their first move the record is begun, and before each later one the
    // entries so far are written.
    clean::RemoverFactory remover(clean::RemoverFactory inner);
    std::unique_ptr<platform::Remover> wrap(std::unique_ptr<platform::Remover> inner);
    // Where each moved file is told.
    clean::TrashedSink sink();
    // Ends the record. The error text for the reply when it could not be written: then the
    // files moved after the failure were left where they were, and it says how many files that
    // went to the Trash the record lacks.
    std::string finish();

  private:
    class Recording;
    bool may_move();
    void moved(const platform::Candidate& file, const platform::TrashPlace& place);
    void failed();

    RecordWriter m_writer;
    BySize m_by_size;
    std::atomic<bool>* m_stop;
    bool m_finished = false;
};

}  // namespace klarix::undo
