// Asks the kernel to back a large buffer with huge pages where it can: a
// buffer of many megabytes touched once otherwise costs a page fault per
// 4 KiB, which under virtualisation is most of the time spent filling it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumdra {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// What the allocator keeps in front of a block it maps on its own.
inline constexpr std::size_t kBlockHeader = 64;

// A request of at least `n` bytes whose block, mapped on its own by the
// allocator (from 1 MiB up), spans whole huge pages: the kernel then places
// it on a huge-page boundary, so huge pages can back it from its first byte.
// Below one huge page there is nothing to gain, and `n` is asked as it is.
inline constexpr std::size_t huge_page_request(std::size_t n) {
  if (n < kHugePage) return n;
  return (n + kBlockHeader + kHugePage - 1) / kHugePage * kHugePage - kBlockHeader;
}

inline void advise_huge_pages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = kHugePage;
  // A block just past a boundary (behind the allocator's header) starts there.
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = at % kHuge <= kBlockHeader ? at - at % kHuge : (at + kHuge - 1) & ~(kHuge - 1);
  const auto end = (at + size) & ~(kHuge - 1);
  if (end <= begin) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // The allocator wrote its header before the advice: that first page is a
  // small one, and the rest of its huge page would follow it page by page.
  // Collapsing it now makes it one huge page (where the kernel can).
  if (begin < at) {
    constexpr int kCollapse = 25;  // MADV_COLLAPSE, Linux 6.1
    ::madvise(reinterpret_cast<void*>(begin), kHuge, kCollapse);
  }
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace lumdra
