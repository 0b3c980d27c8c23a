#include "platform/memory.hpp"

#include <windows.h>

namespace klarix::platform {

// Windows gives large pages only to accounts holding the "lock pages in memory" right, so these
// are ordinary committed pages (zeroed, faulted in as they are first touched). VirtualAlloc
// aligns to 64 KiB, which is all a caller of take_pages() relies on here.
void* take_pages(std::size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void give_pages(void* at, std::size_t /*bytes*/) {
    if (at != nullptr) VirtualFree(at, 0, MEM_RELEASE);
}

}  // namespace klarix::platform
