#pragma once

#include <cstddef>

namespace kiv {

// Memory for pools of many small objects, in blocks aligned to their size and asked for as 2 MB
// pages: on machines that clear each fresh page when it is first touched, one large page costs a
// tenth of the 512 small ones it replaces. A refusal of large pages leaves small ones.
inline constexpr std::size_t huge_block_bytes = std::size_t{2} << 20;

// A fresh block of `huge_block_bytes`, aligned to that size; throws std::bad_alloc when none can
// be mapped.
std::byte* map_huge_block();
// Gives a block from `map_huge_block` back to the system.
void unmap_huge_block(void* block) noexcept;

}  // namespace kiv
