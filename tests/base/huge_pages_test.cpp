/*
 * Checks that requests below 2 MiB come back unchanged and larger ones grow until request and
 * block header together fill whole 2 MiB pages.
 */
#include "base/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace lumdra {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(HugePageRequest, SmallRequestsStayAsTheyAreLargeOnesFillWholeHugePages) {
  struct Case {
    std::size_t asked;
    std::size_t block;  // what the allocator maps for the request: 0 when not rounded
  };
  // Exactly 2 MiB needs 4 MiB because the header no longer fits beside it. 4 MiB less the header
  // fits exactly, and one byte more moves on to 6 MiB.
  const Case cases[] = {
      {0, 0}, {1, 0}, {4096, 0}, {kMiB, 0}, {2 * kMiB - 1, 0},
      {2 * kMiB, 4 * kMiB}, {2 * kMiB + 1, 4 * kMiB}, {4 * kMiB - kBlockHeader, 4 * kMiB},
      {4 * kMiB - kBlockHeader + 1, 6 * kMiB}, {14 * kMiB + 300, 16 * kMiB},
  };
  for (const Case& c : cases) {
    const std::size_t request = huge_page_request(c.asked);
    if (c.block == 0) {
      EXPECT_EQ(request, c.asked) << c.asked;
    } else {
      EXPECT_GE(request, c.asked) << c.asked;
      EXPECT_EQ(request + kBlockHeader, c.block) << c.asked;
    }
  }
}

}  // namespace
}  // namespace lumdra
