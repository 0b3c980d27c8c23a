#include <optional>

#include "commands/areas.hpp"
#include "commands/home_path.hpp"
#include "history/clean_record.hpp"
#include "commands/settings.hpp"
#include "commands/trash_paths.hpp"
#include "cleaner/undo.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/image.hpp"
#include "platform/launch.hpp"
#include "platform/removal.hpp"

namespace klarix {
namespace {

// The optional list of sets of which one path must stay: an array of arrays of strings.
std::variant<std::vector<std::vector<std::string>>, std::string> keep_sets(const Json& value) {
    if (auto sets = string_sets(value)) return std::move(*sets);
    return std::string(
        "invalid args `keepOneOf` for command `trash_paths`: type must be an array of arrays of "
        "strings");
}

// Pictures larger than this are not read for a thumbnail: the list shows many of them at once.
constexpr std::uint64_t largest_thumbnail_file = std::uint64_t{32} << 20;
constexpr std::uint64_t smallest_thumbnail_edge = 16;

// A small picture of an image file, for the page to show beside its path: the page never reads
// a file itself, and this reads only regular files (never through a link), of bounded length,
// and gives back only a freshly made PNG.
Reply thumbnail(const std::string& text, std::uint64_t edge) {
    if (edge < smallest_thumbnail_edge || edge > platform::largest_thumbnail_edge)
        return Reply::text_error("A thumbnail is from " + std::to_string(smallest_thumbnail_edge) +
                                 " to " + std::to_string(platform::largest_thumbnail_edge) +
                                 " pixels wide.");
    auto path = platform::path_from_text(text);
    if (!path || !platform::is_absolute_path(*path))
        return Reply::text_error("Not an absolute path: " + text);
    auto file = platform::File::open_for_reading(*path);
    if (!file) return Reply::text_error("Not a file that can be read: " + text);
    if (file->size_at_open() > largest_thumbnail_file)
        return Reply::text_error("The file is too large for a thumbnail.");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size_at_open()));
    std::size_t have = 0;
    while (have < bytes.size()) {
        auto got = file->read({bytes.data() + have, bytes.size() - have});
        if (!got) return Reply::text_error("Not a file that can be read: " + text);
        if (*got == 0) break;
        have += *got;
    }
    bytes.resize(have);
    auto made = platform::thumbnail_data_url(bytes, static_cast<std::uint32_t>(edge));
    if (!made.error.empty()) return Reply::text_error(made.error);
    return Reply::success(made.data_url);
}

}  // namespace

CommandTable file_commands(const std::shared_ptr<Session>& /*session*/) {
    return {
        {"thumbnail",
         Runs::OffThread,
         {{"path", ArgType::String}, {"size", ArgType::Count}},
         [](const Args& args, Emitter&) { return thumbnail(args.string("path"), args.count("size")); }},
        // Files and folders the user picked (in the disk map, among duplicates) go to the Trash
        // as they are; the move is recorded so that restore_last_clean puts them back.
        {"trash_paths",
         Runs::OffThread,
         {{"paths", ArgType::StringList}, {"links", ArgType::Boolean, Presence::Optional}},
         [](const Args& args, Emitter&) {
             trashing::TrashRequest request;
             request.paths = args.string_list("paths");
             request.links = args.has("links") && args.boolean("links");
             if (args.has("keepOneOf")) {
                 auto sets = keep_sets(args.object("keepOneOf"));
                 if (auto* error = std::get_if<std::string>(&sets))
                     return Reply::text_error(*error);
                 request.keep_one_of = std::move(std::get<0>(sets));
             }
             // Like a clean's, this record replaces the last one from the first move on, so
             // that an undo never puts back an earlier clean's files instead; moving nothing
             // leaves it. A record that cannot be written stops the moves.
             auto app_folder = settings::system_app_folder();
             std::optional<undo::RecordedMoves> record;
             if (app_folder) record.emplace(*app_folder, undo::BySize::No);
             auto remover = record ? record->wrap(platform::system_remover())
                                   : platform::system_remover();
             auto outcome = trashing::trash_paths(request, platform::user_folders(), *remover,
                                                  record ? record->sink() : clean::TrashedSink{});
             std::string unrecorded = record ? record->finish() : std::string();
             if (auto* error = std::get_if<std::string>(&outcome)) return Reply::text_error(*error);
             const auto& result = std::get<trashing::TrashPathsResult>(outcome);
             history::note(app_folder, history::picked_record(result));
             if (!unrecorded.empty()) return Reply::text_error(unrecorded);
             return Reply::success(Json(result));
         }},
        {"open_path",
         Runs::OffThread,
         {{"path", ArgType::String}},
         [](const Args& args, Emitter&) {
             std::string text = args.string("path");
             auto path = platform::path_from_text(text);
             if (!path) return Reply::text_error("A path holds a NUL character: nothing opened.");
             if (!platform::is_absolute_path(*path))
                 return Reply::text_error("Not an absolute path: " + text);
             auto status = platform::item_status(*path);
             if (!status) return Reply::text_error("No such file or folder: " + text);
             auto shown = status->kind == platform::ItemKind::Folder
                              ? platform::Shown::Folder
                              : platform::Shown::FileInItsFolder;
             auto started = platform::show_in_file_manager(*path, shown);
             if (!started.started()) return Reply::text_error(started.error);
             return Reply::success(nullptr);
         }},
        // The system's own file dialog belongs to the window: its host answers this call before
        // it reaches the table. Anything else reaching here has no window to show one in.
        {"choose_path",
         Runs::Inline,
         {{"kind", ArgType::String}, {"title", ArgType::String}},
         [](const Args&, Emitter&) {
             return Reply::text_error("Choosing a path needs the application window.");
         }},
    };
}

}  // namespace klarix
