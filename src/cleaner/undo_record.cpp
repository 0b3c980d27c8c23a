#include "cleaner/undo_record.hpp"

#include <atomic>
#include <span>
#include <system_error>

#include "platform/system.hpp"

namespace klarix::undo {
namespace {

namespace fs = std::filesystem;

// Entries are written in blocks of about this size.
constexpr std::size_t write_block = 64 * 1024;
constexpr std::size_t read_block = 64 * 1024;
// No entry's line is longer: a path far past any system's limit still fits. Longer lines are
// read past, never held.
constexpr std::size_t longest_line = 16 * 1024 * 1024;

constexpr const char* settings_name = "settings.json";

// The code is looked up only for a system error; every other kind is worded as a file that is not
// a regular one.
std::string os_text(const platform::OsError& error) {
    return error.kind == platform::OsError::Kind::System ? platform::system_error_text(error.code)
                                                         : std::string("not a regular file");
}

std::string write_failure(const std::string& why) {
    return "The record of the clean could not be written: " + why;
}

// The reader knows this form by an object with exactly one member, "version". A second member here
// would make it take the file for a version 1 document, find no "files" list and call the record
// unreadable.
std::string header_line() { return Json{{"version", record_version}}.dump() + "\n"; }

// A view, not a copy: it holds only until the text changes, so a buffer is cleared after the write
// has returned.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The name of a file being written to take `name`'s place: NAME.new-...
bool pending_for(const Path::string_type& file, const char* name) {
    // Compared in the system's own path characters. "last-clean.json.new-7" matches for the
    // record's name, while "last-clean.json" and "last-clean.lock" do not, so neither the record
    // nor its lock is swept away.
    const Path::string_type prefix = Path(name).native() + Path(".new-").native();
    return file.starts_with(prefix);
}

// A Recycle Bin entry: an absolute original path, a size that is a count or null, and the span
// in which the shell moved it, in order.
std::optional<TrashedFile> bin_entry_from_json(const Json& j, TrashedFile file) {
    // A missing or non-integer time reads as 0, which the range check below turns down.
    auto time = [&](const char* key) -> std::int64_t {
        auto found = j.find(key);
        return found != j.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
    };
    file.moved_after = time("moved_after");
    file.moved_before = time("moved_before");
    // A span of 5 to 5 passes, 5 to 4 does not. As both ends are then above zero, in_recycle_bin()
    // holds for every entry that gets through.
    if (!file.original.is_absolute() || file.moved_after <= 0 ||
        file.moved_before < file.moved_after)
        return std::nullopt;
    // Null says that the size is of no use for the search; a missing member says that the line is
    // out of shape, since to_json() writes one or the other for a bin entry.
    auto size = j.find("size");
    if (size == j.end()) return std::nullopt;
    if (size->is_number_unsigned())
        file.size = size->get<std::uint64_t>();
    else if (!size->is_null())
        return std::nullopt;
    return file;
}

// What a Trash folder's entry was at the move; false when its members are out of shape. An
// entry without them is of a record written before they were kept.
bool identity_from_json(const Json& j, TrashedFile& file) {
    // "inode" alone decides whether an identity is expected. Once it is there, one wrong or
    // missing member among the others fails the whole entry, so a partial identity is not taken
    // for a full one.
    auto inode = j.find("inode");
    if (inode == j.end()) return true;
    auto device = j.find("device");
    auto size = j.find("size");
    auto modified = j.find("modified");
    auto deleted = j.find("deleted");
    // The device, inode and size must be non-negative whole numbers, so -1 is turned down; the
    // modified time may be negative.
    if (!inode->is_number_unsigned() || device == j.end() || !device->is_number_unsigned() ||
        size == j.end() || !(size->is_number_unsigned() || size->is_null()) ||
        modified == j.end() || !modified->is_number_integer() || deleted == j.end() ||
        !deleted->is_string())
        return false;
    // Filled in only after all the checks, so a failure leaves the entry without an identity.
    platform::TrashedIdentity& identity = file.identity.emplace();
    identity.device = device->get<std::uint64_t>();
    identity.inode = inode->get<std::uint64_t>();
    if (!size->is_null()) identity.size = size->get<std::uint64_t>();
    identity.modified = modified->get<std::int64_t>();
    identity.deleted = deleted->get<std::string>();
    return true;
}

}  // namespace

void to_json(Json& j, const TrashedFile& f) {
    j = Json::object();
    j["path"] = platform::path_text(f.original);
    j["trash"] = platform::path_text(f.trash);
    j["name"] = platform::path_text(Path(f.name));
    if (f.in_recycle_bin()) {
        j["size"] = f.size ? Json(*f.size) : Json(nullptr);
        j["moved_after"] = f.moved_after;
        j["moved_before"] = f.moved_before;
    } else if (f.identity) {
        j["size"] = f.identity->size ? Json(*f.identity->size) : Json(nullptr);
        j["device"] = f.identity->device;
        j["inode"] = f.identity->inode;
        j["modified"] = f.identity->modified;
        j["deleted"] = f.identity->deleted;
    }
    if (f.freed) j["freed"] = *f.freed;
}

TrashedFile trashed_entry(const platform::Candidate& entry, const platform::TrashPlace& place,
                          BySize by_size) {
    // Where the Trash names the file's true place, that is where it goes back.
    TrashedFile file{place.original.empty() ? Path(entry.path) : place.original, place.trash,
                     place.name};
    if (place.name.empty() && place.moved_before != 0) {
        if (by_size == BySize::Yes) file.size = entry.size;
        file.moved_after = place.moved_after;
        file.moved_before = place.moved_before;
    }
    file.identity = place.identity;
    file.freed = entry.freed_on_disk();
    return file;
}

std::optional<TrashedFile> entry_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> const std::string* {
        auto found = j.find(key);
        return found != j.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                      : nullptr;
    };
    const std::string* path = text("path");
    const std::string* trash = text("trash");
    const std::string* name = text("name");
    if (path == nullptr || trash == nullptr || name == nullptr) return std::nullopt;
    // A U+0000 would end the name at the system and name another file than the text does.
    auto original = platform::path_from_text(*path);
    auto trash_folder = platform::path_from_text(*trash);
    auto trash_name = platform::path_from_text(*name);
    if (!original || !trash_folder || !trash_name) return std::nullopt;
    TrashedFile file{std::move(*original), std::move(*trash_folder), trash_name->native()};
    // Passed over where it is out of shape: the entry still tells where the file went.
    if (auto freed = j.find("freed"); freed != j.end() && freed->is_number_unsigned())
        file.freed = freed->get<std::uint64_t>();
    if (trash->empty() && name->empty()) return bin_entry_from_json(j, std::move(file));
    // A record naming anything but a plain name in files/ is not followed anywhere.
    const Path plain(file.name);
    if (!file.original.is_absolute() || plain.has_parent_path() || plain.empty() ||
        plain == "." || plain == ".." || !file.trash.is_absolute())
        return std::nullopt;
    if (!identity_from_json(j, file)) return std::nullopt;
    return file;
}

// ---- the lock ----

std::variant<RecordLock, std::string> RecordLock::wait(const Path& folder) {
    // The error can be ignored: if the folder is still missing, the lock's file cannot be made in
    // it and that failure is reported.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    auto taken = platform::FileLock::take(folder / lock_name, platform::FileLock::Wait::Yes);
    // Two layers: the outer one fails with a system error, the inner one is empty when the lock
    // was not obtained.
    if (!taken || !*taken) return write_failure(taken ? "the lock was not given" : os_text(taken.error()));
    // Only after the lock is held. Swept earlier, the pending file of a replacement still being
    // written in another process would be deleted.
    remove_stale_files(folder);
    return RecordLock(std::move(**taken));
}

// Three answers: a text for a failure, an empty optional when someone else holds the lock, or the
// lock itself. Nothing is swept in the first two cases.
std::variant<std::optional<RecordLock>, std::string> RecordLock::try_take(const Path& folder) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    auto taken = platform::FileLock::take(folder / lock_name, platform::FileLock::Wait::No);
    if (!taken) return "The record of the last clean cannot be read: " + os_text(taken.error());
    if (!*taken) return std::optional<RecordLock>();
    remove_stale_files(folder);
    return std::optional<RecordLock>(RecordLock(std::move(**taken)));
}

void remove_stale_files(const Path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // The sweep is a courtesy: a folder that cannot be listed is left as it is, and the lock is
    // given all the same.
    if (error) return;
    for (const auto& entry : it) {
        const Path::string_type name = entry.path().filename().native();
        // Every writer of the record holds the lock: one left now was killed before it ended.
        // The settings are written without it, so only a writer that no longer runs left its
        // file for good.
        const bool stale = pending_for(name, record_name) ||
                           (pending_for(name, settings_name) &&
                            platform::pending_file_abandoned(entry.path()));
        if (stale) platform::delete_file(entry.path());
    }
}

// ---- writing as a clean goes ----

RecordWriter::RecordWriter(Path folder, RecordWrite write)
    : m_folder(std::move(folder)), m_write(std::move(write)) {
    if (!m_write) m_write = [](platform::File& file, std::span<const std::uint8_t> bytes) {
        return file.write_all(bytes);
    };
}

// Writes without forcing to the device, and an error here reaches nobody; commit() is the way to
// learn of one. The file is declared after the lock, so it is closed before the lock is let go.
RecordWriter::~RecordWriter() { flush(); }

// begun() is true after a failure too, so a failed start is not tried again and its error comes
// back each time.
std::string RecordWriter::begin() {
    if (begun()) return m_error;
    auto lock = RecordLock::wait(m_folder);
    if (auto* error = std::get_if<std::string>(&lock)) {
        m_error = *error;
        return m_error;
    }
    // Kept from here on even if a later step fails; commit() or the destructor lets it go.
    m_lock.emplace(std::move(std::get<RecordLock>(lock)));
    // The new record, holding no entry yet, takes the last one's place whole and for good
    // before anything moves.
    const Path record = m_folder / record_name;
    if (auto made = platform::replace_whole_file(record, header_line()); !made) {
        // The last record is whole as it was, and nothing moves.
        m_error = write_failure(os_text(made.error()));
        return m_error;
    }
    // The last record has been replaced by now. If this open fails, the record holds no entry, and
    // the error still keeps files from moving.
    auto file = platform::File::open_for_appending(record);
    if (!file) {
        m_error = write_failure(os_text(file.error()));
        return m_error;
    }
    m_file.emplace(std::move(*file));
    // The block is written after the entry that fills it, so the buffer runs past write_block by
    // part of an entry; the extra room is for that.
    m_buffer.reserve(write_block + 4096);
    return m_error;
}

void RecordWriter::add(const TrashedFile& file) {
    if (!begun()) begin();
    // Counted even when the record has failed: the file has already moved, and finish() needs the
    // full count to tell how many the record lacks.
    ++m_entries;
    if (!m_error.empty()) return;
    // Without an indent, and with line breaks in names escaped, an entry stays on one line. Bytes
    // that are not valid UTF-8 are replaced, where the default handler would throw in the middle
    // of a clean.
    m_buffer += Json(file).dump(-1, ' ', false, Json::error_handler_t::replace);
    m_buffer += '\n';
    ++m_buffered;
    if (m_buffer.size() >= write_block) flush();
}

std::string RecordWriter::flush() {
    if (!m_error.empty() || !m_file || m_buffer.empty()) return m_error;
    auto written = m_write(*m_file, bytes_of(m_buffer));
    // Dropped whether or not the write succeeded: part of a failed block may be in the file, and
    // writing it again would repeat entries.
    m_buffer.clear();
    if (!written) {
        m_error = write_failure(os_text(written.error()));
        m_file.reset();
    } else {
        // A block counts only when written whole. With 10 entries added, 7 written and the block
        // of the last 3 failing, this stays at 7, even if some of those 3 reached the file.
        m_written += m_buffered;
    }
    m_buffered = 0;
    return m_error;
}

// Begins when nothing has, so a commit without entries leaves a record holding only its header.
std::string RecordWriter::commit() {
    if (!begun()) begin();
    flush();
    if (m_error.empty() && m_file) {
        if (auto flushed = m_file->flush_to_device(); !flushed)
            m_error = write_failure(os_text(flushed.error()));
    }
    // Closed before the lock is let go, so that the next holder finds the record finished.
    m_file.reset();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_lock.reset();
    return m_error;
}

// Errors while adding are not looked at here: they stick in the writer, and commit() returns the
// first.
std::string write_record(const Path& folder, const std::vector<TrashedFile>& files) {
    RecordWriter writer(folder);
    if (auto error = writer.begin(); !error.empty()) return error;
    for (const auto& file : files) writer.add(file);
    return writer.commit();
}

// ---- writing a whole new record ----

RecordReplacement::RecordReplacement(Path folder) : m_folder(std::move(folder)) {}

RecordReplacement::~RecordReplacement() { drop(); }

// Runs on the first add() or on commit(), so a replacement that is given nothing and not committed
// makes no file.
bool RecordReplacement::open() {
    if (m_file) return true;
    if (!m_error.empty()) return false;
    // Sets apart the pending files of two replacements in one process.
    static std::atomic<unsigned> next_file{0};
    m_pending = platform::pending_file_name(m_folder / record_name);
    m_pending += Path("." + std::to_string(++next_file)).native();
    // Made empty (never through a link at its name), then opened to be filled.
    auto made = platform::replace_whole_file(m_pending, {});
    if (!made) {
        m_error = write_failure(os_text(made.error()));
        return false;
    }
    auto file = platform::File::open_for_writing(m_pending);
    if (!file) {
        m_error = write_failure(os_text(file.error()));
        // Deleted here because drop() removes the pending file only while it is open.
        platform::delete_file(m_pending);
        return false;
    }
    m_file.emplace(std::move(*file));
    m_buffer.reserve(write_block + 4096);
    m_buffer = header_line();
    return true;
}

void RecordReplacement::write_buffer() {
    if (!m_file || m_buffer.empty()) return;
    auto written = m_file->write_all(bytes_of(m_buffer));
    // The header was put in the buffer by open() and goes out with the first entries.
    m_buffer.clear();
    if (!written) {
        // Dropping deletes the partial file, and the error keeps open() from making another, so
        // the last record stays.
        m_error = write_failure(os_text(written.error()));
        drop();
    }
}

void RecordReplacement::add(const TrashedFile& file) {
    // Nothing is added after a commit or a failure, and unlike in RecordWriter such entries are
    // not counted.
    if (m_committed || !open()) return;
    m_buffer += Json(file).dump(-1, ' ', false, Json::error_handler_t::replace);
    m_buffer += '\n';
    ++m_entries;
    if (m_buffer.size() >= write_block) write_buffer();
}

void RecordReplacement::drop() {
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    if (m_file) {
        m_file.reset();
        platform::delete_file(m_pending);
    }
}

std::string RecordReplacement::commit() {
    if (m_committed) return m_error;
    m_committed = true;
    // With no entry added, this still makes a file with the header, so committing an empty
    // replacement empties the record.
    open();
    write_buffer();
    if (m_error.empty()) {
        // Forced out before the rename: otherwise a power loss could leave the record's name on a
        // file whose contents never reached the device.
        if (auto flushed = m_file->flush_to_device(); !flushed) {
            m_error = write_failure(os_text(flushed.error()));
        } else {
            m_file.reset();
            if (auto renamed = platform::rename_replacing(m_pending, m_folder / record_name);
                !renamed) {
                m_error = write_failure(os_text(renamed.error()));
                // The file was closed before the rename, so the drop() below would no longer
                // delete it.
                platform::delete_file(m_pending);
            }
        }
    }
    drop();
    return m_error;
}

// ---- reading ----

RecordReader::RecordReader(const Path& record) {
    auto file = platform::File::open_for_reading(record);
    if (!file) {
        // Nothing there (or no folder to hold it): no record. Anything else cannot be read.
        m_status = platform::item_status(record).ok() ? Status::Unreadable : Status::Missing;
        return;
    }
    m_file.emplace(std::move(*file));
    m_status = Status::Read;
    // Not looked at here: a header whose line has no end still counts.
    bool ended = false;
    if (auto first = line(ended)) {
        Json header = Json::parse(*first, nullptr, false);
        // {"version":2} is read on from the next line, {"version":3} is unreadable, and
        // {"version":1,"files":[]} has two members and is read whole below. So is a document
        // spread over lines, whose first line does not parse alone.
        if (header.is_object() && header.size() == 1 && header.contains("version")) {
            if (header["version"] != record_version) m_status = Status::Unreadable;
            return;
        }
    }
    // Version 1: one document, read whole.
    m_file.reset();
    auto whole = platform::read_whole_file(record);
    // A failed read gives null and a failed parse a discarded value; neither is an object, so both
    // end as unreadable.
    m_whole = whole.status == platform::ReadStatus::Read ? Json::parse(whole.bytes, nullptr, false)
                                                        : Json(nullptr);
    if (!m_whole.is_object() || !m_whole.contains("files") || !m_whole["files"].is_array())
        m_status = Status::Unreadable;
}

RecordReader::~RecordReader() = default;

std::optional<std::string> RecordReader::line(bool& ended) {
    std::string text;
    bool too_long = false;
    ended = false;
    for (;;) {
        // All of the chunk is used up. A line may run over several chunks, so `text` keeps what it
        // has while the next one is read.
        if (m_at == m_chunk.size()) {
            if (m_end || !m_file) break;
            m_chunk.resize(read_block);
            auto got = m_file->read(
                std::span(reinterpret_cast<std::uint8_t*>(m_chunk.data()), m_chunk.size()));
            // A failed read ends the record just as its true end does. The cleared chunk and m_end
            // make every later call stop here too.
            if (!got || *got == 0) {
                m_end = true;
                m_chunk.clear();
                m_at = 0;
                break;
            }
            m_chunk.resize(*got);
            m_at = 0;
        }
        auto end = m_chunk.find('\n', m_at);
        // With "ab\ncd" in the chunk, the first call takes "ab" and leaves m_at at 3; the next
        // takes "cd", finds no end and reads on.
        auto stop = end == std::string::npos ? m_chunk.size() : end;
        if (!too_long) {
            text.append(m_chunk, m_at, stop - m_at);
            // Checked after each piece, so at most one chunk more than the limit is held. The rest
            // of the line is then only skipped.
            if (text.size() > longest_line) {
                too_long = true;
                text.clear();
                text.shrink_to_fit();
            }
        }
        m_at = stop;
        if (end != std::string::npos) {
            ++m_at;
            if (too_long) {
                too_long = false;
                ++m_passed_over;
                continue;  // read past it: no entry is that long
            }
            ended = true;
            return text;
        }
    }
    // A blank line inside the file is returned as empty text, not as nothing, so that next() does
    // not take it for the end.
    if (too_long || (text.empty() && m_end)) return std::nullopt;
    return text;  // the last line, without an end: whole or cut short
}

std::optional<TrashedFile> RecordReader::next() {
    if (m_status != Status::Read) return std::nullopt;
    if (m_whole.is_object()) {
        const Json& files = m_whole["files"];
        while (m_index < files.size()) {
            // The index moves on before the entry is judged, so a bad one is counted once and not
            // met again.
            if (auto entry = entry_from_json(files[m_index++])) return entry;
            ++m_passed_over;
        }
        return std::nullopt;
    }
    bool ended = false;
    while (auto text = line(ended)) {
        if (text->empty()) continue;
        // A last line without its end is still returned when it parses as an entry: only its line
        // break was lost.
        if (auto entry = entry_from_json(Json::parse(*text, nullptr, false))) return entry;
        // The last line of a record whose writer was stopped dead may be cut short.
        if (ended) ++m_passed_over;
    }
    return std::nullopt;
}

// ---- recording a clean ----

// A remover that moves through another, and only while the record can be written.
class RecordedMoves::Recording final : public platform::Remover {
  public:
    Recording(RecordedMoves& moves, std::unique_ptr<platform::Remover> inner)
        : m_moves(moves), m_inner(std::move(inner)) {}

    // Deleting outright leaves nothing to put back, so it neither waits for the record nor is held
    // up by its failure.
    platform::Fate delete_file(const platform::Candidate& file) override {
        return m_inner->delete_file(file);
    }
    void trash(std::span<const platform::Candidate> files,
               std::span<platform::TrashOutcome> outcomes) override {
        // Asked once for the whole batch. The batch's own entries are written at the latest by the
        // next call or by finish(), unless the buffer fills before.
        if (!m_moves.may_move()) return refuse(outcomes);
        m_inner->trash(files, outcomes);
    }
    void trash_whole(std::span<const platform::Candidate> entries,
                     std::span<platform::TrashOutcome> outcomes) override {
        if (!m_moves.may_move()) return refuse(outcomes);
        m_inner->trash_whole(entries, outcomes);
    }
    bool exists(const platform::Candidate& file) override { return m_inner->exists(file); }
    void remove_empty_folder(const Path& root, const Path& path) override {
        m_inner->remove_empty_folder(root, path);
    }

  private:
    // Left where they are; the reply says why.
    static void refuse(std::span<platform::TrashOutcome> outcomes) {
        for (auto& outcome : outcomes) outcome = {platform::Fate::Denied, {}};
    }

    RecordedMoves& m_moves;
    std::unique_ptr<platform::Remover> m_inner;
};

RecordedMoves::RecordedMoves(Path folder, BySize by_size, std::atomic<bool>* stop,
                             RecordWrite write)
    : m_writer(std::move(folder), std::move(write)), m_by_size(by_size), m_stop(stop) {}

// The factory, its removers and the sink hold on to this object and share its one writer, so it
// has to outlive them.
clean::RemoverFactory RecordedMoves::remover(clean::RemoverFactory inner) {
    return [this, inner = std::move(inner)] { return wrap(inner()); };
}

std::unique_ptr<platform::Remover> RecordedMoves::wrap(std::unique_ptr<platform::Remover> inner) {
    return std::make_unique<Recording>(*this, std::move(inner));
}

clean::TrashedSink RecordedMoves::sink() {
    return [this](const platform::Candidate& file, const platform::TrashPlace& place) {
        moved(file, place);
    };
}

bool RecordedMoves::may_move() {
    // After a commit without error begun() is false again: a move let through now would begin anew
    // and put an empty record over the finished one.
    if (m_finished) return false;
    // Begun before the first move; each later move waits until those before are written.
    std::string error = m_writer.begun() ? m_writer.flush() : m_writer.begin();
    if (error.empty()) return true;
    failed();
    return false;
}

// The file is in the Trash already, so a failure here can only stop later moves. add() writes when
// the buffer is full, so an error may show up at once.
void RecordedMoves::moved(const platform::Candidate& file, const platform::TrashPlace& place) {
    m_writer.add(trashed_entry(file, place, m_by_size));
    if (!m_writer.error().empty()) failed();
}

// Only raises the flag, never lowers it. Without one, the refusals of may_move() alone hold back
// further moves.
void RecordedMoves::failed() {
    if (m_stop != nullptr) m_stop->store(true);
}

std::string RecordedMoves::finish() {
    m_finished = true;
    // Nothing moved: the last record stays as it was.
    if (!m_writer.begun()) return {};
    m_writer.commit();
    const std::string& error = m_writer.error();
    if (error.empty()) return {};
    // With 10 files moved and 7 written, 3 are lacking, and the text tells the user to put those
    // back by hand.
    const std::uint64_t lacking = m_writer.entries() - m_writer.written();
    const std::string bin =
        std::string(platform::platform_name()) == "windows" ? "Recycle Bin" : "Trash";
    if (m_writer.entries() == 0) return error + ". Nothing was moved.";
    if (lacking == 0) return error + ".";  // only its last forcing out to the device failed
    return error + ". Nothing more was moved, and " + std::to_string(lacking) +
           (lacking == 1 ? " file" : " files") + " moved to the " + bin +
           " before that cannot be put back by Undo: put them back from the " + bin +
           " itself.";
}

}  // namespace klarix::undo
