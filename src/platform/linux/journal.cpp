#include "platform/journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace klarix::platform {
namespace {

OsError last_error() { return OsError::system(errno); }

class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace


OsStatus append_line(const std::filesystem::path& file, std::string_view line) {
    Descriptor fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return OsError{OsError::Kind::NotRegularFile, 0};
    const off_t before = st.st_size;

    std::string whole;
    if (before > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, before - 1) != 1) return last_error();
        if (last != '\n') whole.push_back('\n');
    }
    whole.append(line);

    // One write: a line is never interleaved with another writer's, and a kill can only come
    // before it or after it.
    ssize_t written;
    do {
        written = ::write(fd.get(), whole.data(), whole.size());
    } while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(whole.size())) {
        OsError error = written < 0 ? last_error() : OsError{OsError::Kind::NoProgress, 0};
        // Part of a line (a full disk) is taken back, so the file holds only whole lines.
        if (written > 0 && ::ftruncate(fd.get(), before) != 0) return last_error();
        return error;
    }
    if (::fdatasync(fd.get()) != 0) return last_error();
    return os_ok();
}

}  // namespace klarix::platform
