#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace klarix::platform {

void* take_pages(std::size_t bytes) {
    // Aligned by taking one large page more and giving back what lies outside the aligned run:
    // the kernel backs only aligned runs with large pages.
    const std::size_t span = bytes + large_page_bytes;
    void* got = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(got);
    const std::uintptr_t aligned = (start + large_page_bytes - 1) & ~(large_page_bytes - 1);
    if (aligned > start) munmap(got, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    // Only advice: where large pages are switched off, small ones back the run as usual.
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void give_pages(void* at, std::size_t bytes) {
    if (at != nullptr) munmap(at, bytes);
}

}  // namespace klarix::platform
