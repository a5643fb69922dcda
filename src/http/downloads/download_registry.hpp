// DownloadCancelRegistry: the process-wide map from a download id to the
// cancel signal of the running download, and the signal itself. A download
// registers when its command starts and leaves when it ends; a second
// download under the same id replaces the entry, and the first one's end
// leaves the second's alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/cancel_registry.hpp"

namespace lumdra::http {

// Set once, never cleared. Waiters wake as soon as it is set.
class CancelSignal {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Sleeps up to `duration`; true when cancelled (at once, or during the wait).
  bool wait_for(std::chrono::milliseconds duration);
  // Sleeps until cancelled or `stop()` was called; true when cancelled.
  bool wait_until_cancelled_or_stopped();
  // Wakes wait_until_cancelled_or_stopped() without cancelling.
  void stop();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mutex_
};

// Running downloads under their page-chosen ids.
class DownloadCancelRegistry : public runtime::CancelRegistry<std::shared_ptr<CancelSignal>> {
 public:
  // The process-wide registry, created on first use.
  static DownloadCancelRegistry& instance();
  // Cancels the download registered under `id` (its entry stays until the
  // download ends); false when there is none.
  bool cancel(std::string_view id);
};

// Keeps a download registered under its id for as long as it runs, and
// among the running downloads that cancel_every_download() reaches, with or
// without an id.
class RegisteredDownload : public runtime::CancelRegistration<std::shared_ptr<CancelSignal>> {
 public:
  RegisteredDownload(const std::string* id, std::shared_ptr<CancelSignal> signal);
  ~RegisteredDownload();
  RegisteredDownload(const RegisteredDownload&) = delete;
  RegisteredDownload& operator=(const RegisteredDownload&) = delete;

 private:
  std::shared_ptr<CancelSignal> signal_;
};

// Cancels every running download, and every one that starts afterwards, for
// a host that is shutting down. There is no way back.
void cancel_every_download();

}  // namespace lumdra::http
