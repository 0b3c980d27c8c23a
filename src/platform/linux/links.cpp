/*
 * Tests and reads symbolic links whose own path may be longer than one system call takes.
 */
#include "platform/links.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/linux/long_path.hpp"
#include "platform/system.hpp"

namespace klarix::platform {

LinkTarget link_target(const std::filesystem::path& link) {
    struct stat st {};
    AnyLengthPath at(link.native());
    if (!at.found()) return LinkTarget::Unknown;
    // Flag 0 follows the link, so this tests what it finally points at, not the link itself.
    if (fstatat(at.folder(), at.rest(), &st, 0) == 0) return LinkTarget::Exists;
    // ELOOP: a loop, or a chain longer than the system follows; either way it opens nothing.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return LinkTarget::Missing;
    // Other failures, such as a folder that may not be searched, do not prove the target gone.
    return LinkTarget::Unknown;
}

std::string link_text(const std::filesystem::path& link) {
    AnyLengthPath at(link.native());
    if (!at.found()) return {};
    std::vector<char> buffer(4096);
    ssize_t got = readlinkat(at.folder(), at.rest(), buffer.data(), buffer.size());
    if (got < 0) return {};
    // readlinkat adds no terminating null, so the returned count sets the length.
    return path_text(
        std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(got))));
}

}  // namespace klarix::platform
