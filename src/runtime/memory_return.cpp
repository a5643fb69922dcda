#include "runtime/memory_return.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lumdra::runtime {

namespace {
constexpr int kArenas = 4;
constexpr int kMapFrom = 1 << 20;
// Free memory at the top of a heap stays up to this much, so a reply buffer
// freed and asked for again is not returned and faulted in each time.
constexpr int kTrimFrom = 8 << 20;
}  // namespace

void bound_allocator_arenas() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, kArenas);
  // A fixed threshold also stops the trim threshold from growing with it.
  ::mallopt(M_MMAP_THRESHOLD, kMapFrom);
  ::mallopt(M_TRIM_THRESHOLD, kTrimFrom);
#endif
}

std::size_t free_heap_bytes() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = ::mallinfo2();
  return info.fordblks;
#else
  return 0;
#endif
}

bool MemoryReturner::return_free_memory(std::size_t slack) {
#if defined(__GLIBC__)
  if (free_heap_bytes() <= slack) return false;
  ::malloc_trim(0);
  return true;
#else
  (void)slack;
  return false;
#endif
}

MemoryReturner::MemoryReturner(std::chrono::milliseconds period, std::size_t slack) {
  thread_ = std::thread([this, period, slack] {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, period, [this] { return stopping_; })) {
      lock.unlock();
      return_free_memory(slack);
      lock.lock();
    }
  });
}

MemoryReturner::~MemoryReturner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

}  // namespace lumdra::runtime
