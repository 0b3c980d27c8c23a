#include "platform/links.hpp"

#include <windows.h>

namespace klarix::platform {

LinkTarget link_target(const std::filesystem::path& link) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT the system follows the link to its end.
    HANDLE h = CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return LinkTarget::Exists;
    }
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_CANT_RESOLVE_FILENAME:  // a loop
        case ERROR_INVALID_NAME:
            return LinkTarget::Missing;
        default:
            return LinkTarget::Unknown;
    }
}

// The reparse data would tell; the page shows the link's own path, which is what is moved.
std::string link_text(const std::filesystem::path&) { return {}; }

}  // namespace klarix::platform
