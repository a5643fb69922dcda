// What the C allocator keeps of a long-running process. After a burst of
// calls with large arguments glibc holds on to freed memory: one arena per
// thread that ever allocated, and a mmap threshold that grows with the
// largest block freed, so big buffers land in the heap and stay there.
// Bounding both and trimming the heap now and then keeps a host near its
// idle size after the burst.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace lumdra::runtime {

// At most a few arenas, every block from 1 MiB up mapped on its own
// (returned to the system when freed), and up to 8 MiB free at a heap's top
// kept for reuse (the returner hands it back after a burst). Call once, early, before the worker
// threads start. Does nothing where the allocator has no such settings.
void bound_allocator_arenas();

// The heap bytes the allocator holds free (all arenas).
std::size_t free_heap_bytes();

// A thread that, every `period`, hands the free heap back to the system once
// more than `slack` bytes of it lie free. Stops (promptly) when destroyed.
class MemoryReturner {
 public:
  static constexpr std::size_t kDefaultSlack = std::size_t{16} << 20;

  explicit MemoryReturner(std::chrono::milliseconds period = std::chrono::seconds(1),
                          std::size_t slack = kDefaultSlack);
  ~MemoryReturner();
  MemoryReturner(const MemoryReturner&) = delete;
  MemoryReturner& operator=(const MemoryReturner&) = delete;

  // One check, as the thread makes it: true when it trimmed.
  static bool return_free_memory(std::size_t slack);

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumdra::runtime
