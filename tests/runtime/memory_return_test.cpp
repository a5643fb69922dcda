/*
 * Checks, by the process's resident size, that free heap goes back to the system once more than
 * the given slack lies free, and that destroying a returner cuts its wait short.
 */
#include "runtime/memory_return.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace lumdra::runtime {
namespace {

// The second field of statm counts pages, hence the multiplication. A failed read gives 0, and a 0
// taken as the starting size fails the comparison instead of passing it.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

TEST(MemoryReturner, HandsFreedHeapBackOnceMoreThanTheSlackLiesFree) {
  // 64 MiB in heap-sized blocks, touched, then freed but for the last one,
  // which keeps the heap's top from shrinking by itself.
  constexpr std::size_t kBlock = 32 << 10, kBlocks = 2048;
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(std::make_unique<char[]>(kBlock));
    std::memset(blocks.back().get(), 1, kBlock);
  }
  for (std::size_t i = 0; i + 1 < kBlocks; ++i) blocks[i].reset();
  ASSERT_GT(free_heap_bytes(), std::size_t{48} << 20);
  // One byte more slack than lies free: nothing is due, so the call must answer false.
  EXPECT_FALSE(MemoryReturner::return_free_memory(free_heap_bytes() + 1));
  const std::size_t before = resident_bytes();
  EXPECT_TRUE(MemoryReturner::return_free_memory(16 << 20));
  EXPECT_LT(resident_bytes() + (std::size_t{48} << 20), before) << before;
}

TEST(MemoryReturner, StopsWithoutWaitingOutItsPeriod) {
  const auto start = std::chrono::steady_clock::now();
  { MemoryReturner returner(std::chrono::hours(1)); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(10));
}

}  // namespace
}  // namespace lumdra::runtime
