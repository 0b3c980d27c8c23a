#include "shredder/shredder.hpp"

#include <algorithm>
#include <memory>
#include <span>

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

}  // namespace

ShredOutcome shred_file(const std::filesystem::path& path) {
    if (path.empty()) return std::string(not_a_file_text);
    auto status = platform::item_status(path);
    if (!status || status->kind != platform::ItemKind::File) return std::string(not_a_file_text);
    // The length is taken again just before the passes, as the file may have changed since.
    auto current = platform::item_status(path);
    if (!current) return error_text(current.error());
    if (current->kind != platform::ItemKind::File) return std::string(not_a_file_text);
    const std::uint64_t length = current->size;

    if (length > 0) {
        auto file = platform::File::open_for_writing(path);
        if (!file) return error_text(file.error());
        const std::size_t buffer_size =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, pass_buffer_size));
        auto buffer = std::make_unique<std::uint8_t[]>(buffer_size);
        for (PassFill fill : passes) {
            auto written = write_pass(*file, length, fill, {buffer.get(), buffer_size});
            if (!written) return error_text(written.error());
        }
    }  // closed before the deletion, which Windows would otherwise defer

    if (auto deleted = platform::delete_file(path); !deleted) return error_text(deleted.error());
    return length;
}

}  // namespace klarix::shredder
