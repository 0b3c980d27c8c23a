#pragma once

#include <cstddef>

namespace klarix::platform {

// Memory for large tables that live as long as a result is shown (the disk map's tree): whole
// pages taken straight from the system, zeroed, and backed by large pages where the system
// offers them, so that filling a table of many megabytes costs a few page faults instead of
// one for every 4 KiB page.
constexpr std::size_t large_page_bytes = std::size_t{2} << 20;

// `bytes` (a multiple of large_page_bytes), zeroed, aligned to large_page_bytes where large pages
// back it (Linux) and to the system's allocation granularity otherwise; nullptr when the system
// has no memory to give.
void* take_pages(std::size_t bytes);

// Gives back what take_pages() gave, with the same size.
void give_pages(void* at, std::size_t bytes);

}  // namespace klarix::platform
