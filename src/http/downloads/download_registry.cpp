/*
 * Lets running downloads be cancelled by id or all at once. A CancelSignal wakes its waiters
 * through one condition variable, for a cancellation or a plain stop. RegisteredDownload keeps its
 * signal in a process-wide set for its lifetime; cancel_every_download() marks that set closing
 * for good, so later downloads are cancelled as they register.
 */
#include "http/downloads/download_registry.hpp"

#include <set>
#include <utility>

namespace lumdra::http {

void CancelSignal::cancel() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex although atomic: otherwise a waiter that has just tested the flag could
    // go to sleep after the notify and miss it.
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

namespace {

// The running downloads, for cancel_every_download().
struct RunningDownloads {
  std::mutex mutex;
  std::set<std::shared_ptr<CancelSignal>> signals;  // guarded by mutex
  bool closing = false;                              // guarded by mutex
};

RunningDownloads& running() {
  static RunningDownloads downloads;
  return downloads;
}

}  // namespace

RegisteredDownload::RegisteredDownload(const std::string* id, std::shared_ptr<CancelSignal> signal)
    : CancelRegistration(DownloadCancelRegistry::instance(), id, signal), signal_(std::move(signal)) {
  RunningDownloads& all = running();
  bool closing = false;
  {
    std::lock_guard lock(all.mutex);
    all.signals.insert(signal_);
    closing = all.closing;
  }
  // closing was read under the same lock as the insert, so a download is either in the set copied
  // by cancel_every_download() or cancelled here.
  if (closing) signal_->cancel();
}

RegisteredDownload::~RegisteredDownload() {
  RunningDownloads& all = running();
  std::lock_guard lock(all.mutex);
  all.signals.erase(signal_);
}

void cancel_every_download() {
  RunningDownloads& all = running();
  std::set<std::shared_ptr<CancelSignal>> signals;
  {
    std::lock_guard lock(all.mutex);
    all.closing = true;
    // The copy shares ownership, so the signals stay alive while they are cancelled without the
    // lock, even if a download ends meanwhile.
    signals = all.signals;
  }
  for (const auto& signal : signals) signal->cancel();
}

}  // namespace lumdra::http
