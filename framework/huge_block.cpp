#include "framework/huge_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace kiv {

std::byte* map_huge_block() {
    // Twice the size is mapped and what lies outside the aligned block given back.
    void* m = ::mmap(nullptr, 2 * huge_block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<std::byte*>(m);
    const auto address = reinterpret_cast<std::uintptr_t>(m);
    const std::size_t lead = (huge_block_bytes - address % huge_block_bytes) % huge_block_bytes;
    if (lead > 0) ::munmap(start, lead);
    ::munmap(start + lead + huge_block_bytes, huge_block_bytes - lead);
    ::madvise(start + lead, huge_block_bytes, MADV_HUGEPAGE);
    return start + lead;
}

void unmap_huge_block(void* block) noexcept {
    ::munmap(block, huge_block_bytes);
}

}  // namespace kiv
