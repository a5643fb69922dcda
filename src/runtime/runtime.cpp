#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>

namespace lumdra::runtime {
namespace {

std::atomic<bool> quit_flag{false};

}  // namespace

Runtime& shared() {
  // Never destroyed: workers may still run while static objects go away.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

bool quitting() { return quit_flag.load(std::memory_order_acquire); }

bool stop_shared_workers(std::chrono::milliseconds limit) {
  quit_flag.store(true, std::memory_order_release);
  Runtime& workers = shared();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       deadline - std::chrono::steady_clock::now()));
  };
  // A job posted to one already stopped is dropped.
  bool ended = workers.sync.stop(left());
  ended = workers.async.stop(left()) && ended;
  ended = workers.blocking.stop(left()) && ended;
  return ended;
}

}  // namespace lumdra::runtime
