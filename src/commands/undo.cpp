#include "commands/undo.hpp"

#include <atomic>
#include <chrono>
#include <span>
#include <system_error>

#include "platform/app_files.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/recycle_bin.hpp"

namespace klarix::undo {
namespace {

namespace fs = std::filesystem;

// Entries are appended in blocks of about this size.
constexpr std::size_t write_block = 64 * 1024;
constexpr std::size_t read_block = 64 * 1024;
// No entry's line is longer: a path far past any system's limit still fits. Longer lines are
// read past, never held.
constexpr std::size_t longest_line = 16 * 1024 * 1024;
// A file being written by a writer of another process is left alone for this long after its
// last write; after that it is what a crash left behind.
constexpr auto abandoned_after = std::chrono::hours(24);

constexpr const char* unreadable_text = "The record of the last clean cannot be read.";

std::string os_text(const platform::OsError& error) {
    return error.kind == platform::OsError::Kind::System ? platform::system_error_text(error.code)
                                                         : std::string("not a regular file");
}

std::string write_failure(const std::string& why) {
    return "The record of the clean could not be written: " + why;
}

// Writers' files are named after the record, this process and a number, so that two writers
// (a clean and a Trash move running at once) never share one.
Path::string_type pending_prefix(const Path& folder) {
    return platform::pending_file_name(folder / record_name).filename().native();
}

// Removes writers' files left behind by a process that ended before its commit.
void remove_abandoned(const Path& folder) {
    const Path::string_type ours = pending_prefix(folder) + Path(".").native();
    const Path::string_type any = (Path(record_name).native() + Path(".new-").native());
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : it) {
        const Path::string_type name = entry.path().filename().native();
        if (!name.starts_with(any) || name.starts_with(ours)) continue;
        std::error_code ignored;
        auto written = entry.last_write_time(ignored);
        if (ignored || now - written < abandoned_after) continue;
        platform::delete_file(entry.path());
    }
}

// A Recycle Bin entry: an absolute original path, a size that is a count or null, and the span
// in which the shell moved it, in order.
std::optional<TrashedFile> bin_entry_from_json(const Json& j, TrashedFile file) {
    auto time = [&](const char* key) -> std::int64_t {
        auto found = j.find(key);
        return found != j.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
    };
    file.moved_after = time("moved_after");
    file.moved_before = time("moved_before");
    if (!file.original.is_absolute() || file.moved_after <= 0 ||
        file.moved_before < file.moved_after)
        return std::nullopt;
    auto size = j.find("size");
    if (size == j.end()) return std::nullopt;
    if (size->is_number_unsigned())
        file.size = size->get<std::uint64_t>();
    else if (!size->is_null())
        return std::nullopt;
    return file;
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
    }
}

TrashedFile trashed_entry(const platform::Candidate& entry, const platform::TrashPlace& place,
                          BySize by_size) {
    TrashedFile file{Path(entry.path), place.trash, place.name};
    if (place.name.empty() && place.moved_before != 0) {
        if (by_size == BySize::Yes) file.size = entry.size;
        file.moved_after = place.moved_after;
        file.moved_before = place.moved_before;
    }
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
    if (trash->empty() && name->empty()) return bin_entry_from_json(j, std::move(file));
    // A record naming anything but a plain name in files/ is not followed anywhere.
    const Path plain(file.name);
    if (!file.original.is_absolute() || plain.has_parent_path() || plain.empty() ||
        plain == "." || plain == ".." || !file.trash.is_absolute())
        return std::nullopt;
    return file;
}

// ---- writing ----

RecordWriter::RecordWriter(Path folder) : m_folder(std::move(folder)) {}

RecordWriter::~RecordWriter() { drop(); }

bool RecordWriter::open() {
    if (m_file) return true;
    if (!m_error.empty()) return false;
    std::error_code ignored;
    fs::create_directories(m_folder, ignored);
    remove_abandoned(m_folder);
    static std::atomic<unsigned> next_writer{0};
    m_pending = m_folder / (pending_prefix(m_folder) + Path("." + std::to_string(++next_writer)).native());
    // Made empty (never through a link at its name), then opened to be filled.
    auto made = platform::replace_whole_file(m_pending, {});
    if (!made) {
        m_error = write_failure(os_text(made.error()));
        return false;
    }
    auto file = platform::File::open_for_writing(m_pending);
    if (!file) {
        m_error = write_failure(os_text(file.error()));
        platform::delete_file(m_pending);
        return false;
    }
    m_file.emplace(std::move(*file));
    m_buffer.reserve(write_block + 4096);
    m_buffer = Json{{"version", record_version}}.dump() + "\n";
    return true;
}

void RecordWriter::write_buffer() {
    if (!m_file || m_buffer.empty()) return;
    auto written = m_file->write_all(std::span(reinterpret_cast<const std::uint8_t*>(m_buffer.data()),
                                               m_buffer.size()));
    m_buffer.clear();
    if (!written) {
        m_error = write_failure(os_text(written.error()));
        drop();
    }
}

void RecordWriter::add(const TrashedFile& file) {
    if (m_committed || !open()) return;
    m_buffer += Json(file).dump(-1, ' ', false, Json::error_handler_t::replace);
    m_buffer += '\n';
    ++m_entries;
    if (m_buffer.size() >= write_block) write_buffer();
}

void RecordWriter::drop() {
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    if (m_file) {
        m_file.reset();
        platform::delete_file(m_pending);
    }
}

std::string RecordWriter::commit() {
    if (m_committed) return m_error;
    m_committed = true;
    open();
    write_buffer();
    if (m_error.empty()) {
        if (auto flushed = m_file->flush_to_device(); !flushed) {
            m_error = write_failure(os_text(flushed.error()));
        } else {
            m_file.reset();
            if (auto renamed = platform::rename_replacing(m_pending, m_folder / record_name);
                !renamed) {
                m_error = write_failure(os_text(renamed.error()));
                platform::delete_file(m_pending);
            }
        }
    }
    drop();
    if (!m_error.empty()) platform::delete_file(m_folder / record_name);
    return m_error;
}

std::string write_record(const Path& folder, const std::vector<TrashedFile>& files) {
    RecordWriter writer(folder);
    for (const auto& file : files) writer.add(file);
    return writer.commit();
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
    if (auto first = line()) {
        Json header = Json::parse(*first, nullptr, false);
        if (header.is_object() && header.size() == 1 && header.contains("version")) {
            if (header["version"] != record_version) m_status = Status::Unreadable;
            return;
        }
    }
    // Version 1: one document, read whole.
    m_file.reset();
    auto whole = platform::read_whole_file(record);
    m_whole = whole.status == platform::ReadStatus::Read ? Json::parse(whole.bytes, nullptr, false)
                                                        : Json(nullptr);
    if (!m_whole.is_object() || !m_whole.contains("files") || !m_whole["files"].is_array())
        m_status = Status::Unreadable;
}

RecordReader::~RecordReader() = default;

std::optional<std::string> RecordReader::line() {
    std::string text;
    bool too_long = false;
    for (;;) {
        if (m_at == m_chunk.size()) {
            if (m_end || !m_file) break;
            m_chunk.resize(read_block);
            auto got = m_file->read(
                std::span(reinterpret_cast<std::uint8_t*>(m_chunk.data()), m_chunk.size()));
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
        auto stop = end == std::string::npos ? m_chunk.size() : end;
        if (!too_long) {
            text.append(m_chunk, m_at, stop - m_at);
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
                continue;  // read past it: no entry is that long
            }
            return text;
        }
    }
    if (too_long || (text.empty() && m_end)) return std::nullopt;
    return text;  // the last line, without an end: whole or cut short
}

std::optional<TrashedFile> RecordReader::next() {
    if (m_status != Status::Read) return std::nullopt;
    if (m_whole.is_object()) {
        const Json& files = m_whole["files"];
        while (m_index < files.size())
            if (auto entry = entry_from_json(files[m_index++])) return entry;
        return std::nullopt;
    }
    while (auto text = line()) {
        if (text->empty()) continue;
        if (auto entry = entry_from_json(Json::parse(*text, nullptr, false))) return entry;
    }
    return std::nullopt;
}

// ---- restoring ----

void to_json(Json& j, const RestoreResult& r) {
    j = Json::object();
    j["restored"] = r.restored;
    j["already_gone"] = r.already_gone;
    j["conflicts"] = r.conflicts;
}

PutBack put_back(const TrashedFile& file) {
    const Path in_trash = file.trash / "files" / Path(file.name);
    if (!platform::item_status(in_trash).ok()) return PutBack::Gone;
    if (platform::item_status(file.original).ok()) return PutBack::Conflict;
    // Folders the clean emptied and removed are made again.
    if (!platform::make_folders(file.original.parent_path())) return PutBack::Conflict;
    if (!platform::rename_without_replacing(in_trash, file.original)) return PutBack::Conflict;
    // Its Trash record goes with it, as the file manager's restore does.
    Path::string_type info = file.name;
    info += Path(".trashinfo").native();
    platform::delete_file(file.trash / "info" / Path(info));
    return PutBack::Restored;
}

namespace {

// Puts back the Recycle Bin's entries of a record. The bin is listed once, when the first of them
// comes, however many follow.
class FromRecycleBin {
  public:
    PutBack put_back(const TrashedFile& file) {
        if (!m_listed) {
            m_listed = true;
            if (const platform::RecycleBin* bin = platform::system_recycle_bin())
                m_restore = bin->restoring();
        }
        // A bin the shell cannot list keeps its items, and the record its entries.
        if (!m_restore) return PutBack::Conflict;
        const platform::RecycledItem item{file.original, file.size, file.moved_after,
                                          file.moved_before};
        switch (m_restore->put_back(item)) {
            case platform::PutBack::Restored:
                return PutBack::Restored;
            case platform::PutBack::AlreadyGone:
                return PutBack::Gone;
            case platform::PutBack::Conflict:
                break;
        }
        return PutBack::Conflict;
    }

  private:
    bool m_listed = false;
    std::unique_ptr<platform::BinRestore> m_restore;
};

}  // namespace

std::variant<RestoreResult, std::string> restore(const Path& folder) {
    RestoreResult result;
    const Path record = folder / record_name;
    RecordWriter remaining(folder);
    {
        RecordReader reader(record);
        if (reader.status() == RecordReader::Status::Missing) return result;
        if (reader.status() == RecordReader::Status::Unreadable)
            return std::string(unreadable_text);
        FromRecycleBin bin;
        while (auto file = reader.next()) {
            switch (file->in_recycle_bin() ? bin.put_back(*file) : put_back(*file)) {
                case PutBack::Restored:
                    ++result.restored;
                    break;
                case PutBack::Gone:
                    ++result.already_gone;
                    break;
                case PutBack::Conflict:
                    result.conflicts.push_back(platform::path_text(file->original));
                    remaining.add(*file);
                    break;
            }
        }
    }
    if (remaining.entries() == 0) {
        platform::delete_file(record);
    } else if (auto error = remaining.commit(); !error.empty()) {
        return error;
    }
    return result;
}

}  // namespace klarix::undo
