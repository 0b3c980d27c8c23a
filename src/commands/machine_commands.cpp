#include "commands/areas.hpp"
#include "commands/home_path.hpp"
#include "commands/memory_overview.hpp"
#include "commands/overview.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "shredder/shredder.hpp"

namespace klarix {
namespace {

// The answer of shred_check: the path as the page gave it, and the length shred_file would
// report for it.
struct ShredCheck {
    std::string path;
    std::uint64_t bytes = 0;
};

void to_json(Json& j, const ShredCheck& check) {
    j = Json::object();
    j["path"] = check.path;
    j["bytes"] = check.bytes;
}

}  // namespace

CommandTable machine_commands() {
    // One running processor sample for the table's whole life, started by the first request.
    auto cpu = std::make_shared<CpuSampler>();
    return {
        {"memory_overview",
         Runs::Async,
         {},
         [](const Args&, Emitter&) { return Reply::success(Json(memory_overview())); }},
        {"shred_file",
         Runs::OffThread,
         {{"path", ArgType::String}},
         [](const Args& args, Emitter&) {
             auto path = platform::path_from_text(args.string("path"));
             if (!path) return Reply::text_error(shredder::not_a_file_text);
             auto outcome = shredder::shred_file(*path);
             if (auto* text = std::get_if<std::string>(&outcome)) return Reply::text_error(*text);
             return Reply::success(std::get<std::uint64_t>(outcome));
         }},
        // What shred_file would say before its first pass, without changing anything, so the
        // page can show the file and its length before the user confirms. It may wait on a slow
        // drive like the shredder's own checks, so it runs off the window's thread too.
        {"shred_check",
         Runs::OffThread,
         {{"path", ArgType::String}},
         [](const Args& args, Emitter&) {
             std::string text = args.string("path");
             auto path = platform::path_from_text(text);
             if (!path) return Reply::text_error(shredder::not_a_file_text);
             auto outcome = shredder::check_file(*path);
             if (auto* error = std::get_if<std::string>(&outcome)) return Reply::text_error(*error);
             return Reply::success(Json(ShredCheck{std::move(text), std::get<std::uint64_t>(outcome)}));
         }},
        {"system_overview",
         Runs::Async,
         {},
         [cpu](const Args&, Emitter&) { return Reply::success(Json(system_overview(*cpu))); }},
    };
}

}  // namespace klarix
