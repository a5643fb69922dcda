/*
 * Blocks and wakes threads around one download's cancel signal: cancel() and stop() set flags
 * under the mutex, then notify the waits that test them.
 */
#include "http/download_registry.hpp"

#include <utility>

namespace lumdra::http {

void CancelSignal::cancel() {
  {
    // Although the flag is atomic, setting it unlocked could fall between a waiter's test and its
    // sleep, losing the wake-up.
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool CancelSignal::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, duration, [&] { return cancelled(); });
}

bool CancelSignal::wait_until_cancelled_or_stopped() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return cancelled() || stopped_; });
  // If both flags are set, cancellation wins over stop().
  return cancelled();
}

void CancelSignal::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

DownloadCancelRegistry& DownloadCancelRegistry::instance() {
  static DownloadCancelRegistry registry;
  return registry;
}

bool DownloadCancelRegistry::cancel(std::string_view id) {
  const auto signal = find(id);
  if (!signal) return false;
  (*signal)->cancel();
  return true;
}

}  // namespace lumdra::http
