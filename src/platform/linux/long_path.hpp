#pragma once

// The system takes at most PATH_MAX bytes of path in one call, and a tree may be far deeper than
// that. A longer path is looked up in pieces cut at separators, each piece relative to the folder
// the one before it reached, so the pieces name the very folders the whole path does.

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace klarix::platform {

// Returns the folder the rest of `path` (from `offset`) is relative to: AT_FDCWD, or a
// descriptor the caller closes; -1 with errno set when a piece cannot be opened.
int folder_before_last_piece(const std::string& path, std::size_t& offset);

// One path of any length as a folder and a last piece short enough for a *at() call.
class AnyLengthPath {
  public:
    explicit AnyLengthPath(const std::string& path) : m_path(path) {
        m_folder = folder_before_last_piece(m_path, m_offset);
    }
    ~AnyLengthPath() {
        if (m_folder >= 0) ::close(m_folder);
    }
    AnyLengthPath(const AnyLengthPath&) = delete;
    AnyLengthPath& operator=(const AnyLengthPath&) = delete;

    // False when a folder on the way could not be opened (errno says why).
    bool found() const { return m_folder != -1; }
    int folder() const { return m_folder; }
    const char* rest() const { return m_path.c_str() + m_offset; }

  private:
    const std::string& m_path;
    std::size_t m_offset = 0;
    int m_folder = AT_FDCWD;
};

}  // namespace klarix::platform
