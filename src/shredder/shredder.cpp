#include "shredder/shredder.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <memory>
#include <span>
#include <utility>

#include "platform/app_files.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace klarix::shredder {
namespace {

std::string error_text(const platform::OsError& error) {
    switch (error.kind) {
        case platform::OsError::Kind::NotRegularFile:
            return not_a_file_text;
        case platform::OsError::Kind::NoProgress:
            return write_stalled_text;
        case platform::OsError::Kind::System:
            break;
    }
    return platform::system_error_text(error.code);
}

// Writes one pass over the first `length` bytes and forces it out to the device.
platform::OsStatus write_pass(platform::File& file, std::uint64_t length, PassFill fill,
                              std::span<std::uint8_t> buffer) {
    if (auto rewound = file.rewind(); !rewound) return rewound;
    if (fill != PassFill::Random)
        std::fill(buffer.begin(), buffer.end(), fill == PassFill::Zeros ? 0x00 : 0xFF);
    for (std::uint64_t left = length; left > 0;) {
        auto piece =
            buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
        // Fresh random bytes for every piece: no two stretches of the file repeat.
        if (fill == PassFill::Random) platform::random_bytes(piece);
        if (auto written = file.write_all(piece); !written) return written;
        left -= piece.size();
    }
    return file.flush_to_device();
}

// A file that passed every check, open for writing.
struct Target {
    platform::File file;
    std::uint64_t length;
};

std::variant<Target, std::string> open_target(const std::filesystem::path& path) {
    // A relative path would be resolved against whatever the process's current folder is.
    if (path.empty() || !platform::is_absolute_path(path)) return std::string(not_a_file_text);
    auto status = platform::item_status(path);
    if (!status || status->kind != platform::ItemKind::File) return std::string(not_a_file_text);
    // The open checks again what it opened (never through a link, a plain file only), so that a
    // path swapped since the look above is refused; this runs for files of every length.
    auto file = platform::File::open_for_writing(path);
    if (!file) return error_text(file.error());
    auto links = file->link_count();
    if (!links) return error_text(links.error());
    if (*links > 1) return std::string(hard_links_text);
    // The length of what is open now, which is what the passes cover.
    const std::uint64_t length = file->size_at_open();
    return Target{std::move(*file), length};
}

}  // namespace

ShredOutcome check_file(const std::filesystem::path& path) {
    auto target = open_target(path);
    if (auto* text = std::get_if<std::string>(&target)) return std::move(*text);
    return std::get<Target>(target).length;
}

ShredOutcome shred_file(const std::filesystem::path& path) {
    std::uint64_t length = 0;
    {
        auto opened = open_target(path);
        if (auto* text = std::get_if<std::string>(&opened)) return std::move(*text);
        auto& target = std::get<Target>(opened);
        length = target.length;
        if (length > 0) {
            const std::size_t buffer_size =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, pass_buffer_size));
            auto buffer = std::make_unique<std::uint8_t[]>(buffer_size);
            for (PassFill fill : passes) {
                auto written = write_pass(target.file, length, fill, {buffer.get(), buffer_size});
                if (!written) return error_text(written.error());
            }
        }
    }  // closed before the deletion, which Windows would otherwise defer

    // The name goes first: renamed to one that tells nothing, and that one deleted. Where
    // another program still has the file open (an indexer, a preview), Windows removes it only
    // when that program closes it; the name the user gave is gone at once all the same, and the
    // old name is not left in the folder's listing either.
    std::filesystem::path doomed = path;
    std::array<std::uint8_t, 8> noise{};
    platform::random_bytes(noise);
    std::string hidden;
    for (auto byte : noise) hidden += "0123456789abcdef"[byte & 0x0F];
    const std::filesystem::path renamed = path.parent_path() / hidden;
    if (platform::rename_without_replacing(path, renamed)) doomed = renamed;
    if (auto deleted = platform::delete_file(doomed); !deleted) {
        if (doomed != path) static_cast<void>(platform::rename_without_replacing(doomed, path));
        return error_text(deleted.error());
    }
    return length;
}

}  // namespace klarix::shredder
