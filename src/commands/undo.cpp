#include "commands/undo.hpp"

#include <system_error>

#include "platform/app_files.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace klarix::undo {
namespace {

Json record_of(const std::vector<TrashedFile>& files) {
    Json record = Json::object();
    record["version"] = 1;
    Json list = Json::array();
    for (const auto& file : files) {
        Json item = Json::object();
        item["path"] = platform::path_text(file.original);
        item["trash"] = platform::path_text(file.trash);
        item["name"] = platform::path_text(Path(file.name));
        list.push_back(std::move(item));
    }
    record["files"] = std::move(list);
    return record;
}

std::string written(const Path& folder, const Json& record) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    auto status = platform::replace_whole_file(
        folder / record_name, record.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (status) return {};
    return "The record of the clean could not be written: " +
           (status.error().kind == platform::OsError::Kind::System
                ? platform::system_error_text(status.error().code)
                : std::string("not a regular file"));
}

bool exists(const Path& path) { return platform::item_status(path).ok(); }

}  // namespace

std::string write_record(const Path& folder, const std::vector<TrashedFile>& files) {
    return written(folder, record_of(files));
}

void to_json(Json& j, const RestoreResult& r) {
    j = Json::object();
    j["restored"] = r.restored;
    j["already_gone"] = r.already_gone;
    j["conflicts"] = r.conflicts;
}

std::variant<RestoreResult, std::string> restore(const Path& folder) {
    RestoreResult result;
    auto read = platform::read_whole_file(folder / record_name);
    if (read.status == platform::ReadStatus::Missing) return result;
    Json record = read.status == platform::ReadStatus::Read
                      ? Json::parse(read.bytes, nullptr, false)
                      : Json(nullptr);
    if (!record.is_object() || !record.contains("files") || !record["files"].is_array())
        return std::string("The record of the last clean cannot be read.");

    std::vector<TrashedFile> remaining;
    for (const Json& item : record["files"]) {
        if (!item.is_object() || !item.value("path", Json()).is_string() ||
            !item.value("trash", Json()).is_string() || !item.value("name", Json()).is_string())
            continue;
        TrashedFile file{platform::path_from_utf8(item["path"].get<std::string>()),
                         platform::path_from_utf8(item["trash"].get<std::string>()),
                         platform::path_from_utf8(item["name"].get<std::string>()).native()};
        // A record naming anything but a plain name in files/ is not followed anywhere.
        const Path name(file.name);
        if (!file.original.is_absolute() || name.has_parent_path() || name.empty() ||
            name == "." || name == "..")
            continue;
        const Path in_trash = file.trash / "files" / name;
        if (!exists(in_trash)) {
            ++result.already_gone;
            continue;
        }
        if (exists(file.original)) {
            result.conflicts.push_back(platform::path_text(file.original));
            remaining.push_back(std::move(file));
            continue;
        }
        // Folders the clean emptied and removed are made again.
        std::error_code ignored;
        std::filesystem::create_directories(file.original.parent_path(), ignored);
        if (!platform::rename_without_replacing(in_trash, file.original)) {
            result.conflicts.push_back(platform::path_text(file.original));
            remaining.push_back(std::move(file));
            continue;
        }
        // Its Trash record goes with it, as the file manager's restore does.
        Path::string_type info = file.name;
        info += Path(".trashinfo").native();
        platform::delete_file(file.trash / "info" / Path(info));
        ++result.restored;
    }
    if (remaining.empty())
        platform::delete_file(folder / record_name);
    else if (auto error = written(folder, record_of(remaining)); !error.empty())
        return error;
    return result;
}

}  // namespace klarix::undo
