// The parts of File that do not depend on the platform; opening and closing live in linux/ and
// win32/.
#include "platform/files.hpp"

namespace klarix::platform {

File File::adopt(std::intptr_t handle, std::uint64_t size) { return File(handle, size); }

File::File(File&& other) noexcept : m_handle(other.m_handle), m_size_at_open(other.m_size_at_open) {
    other.m_handle = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        m_size_at_open = other.m_size_at_open;
        other.m_handle = -1;
    }
    return *this;
}

File::~File() { close(); }

}  // namespace klarix::platform
