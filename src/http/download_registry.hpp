// DownloadCancelRegistry: the process-wide map from a download id to the
// cancel signal of the running download, and the signal itself.
//
// A download inserts its entry when its command starts and removes it when
// it ends. Every insert hands back a token, and remove() takes an entry out
// only while it still holds that token: a second download under the same id
// replaces the entry, and the first one's end leaves the second's alone.
// The lock is held for one insert, look-up or removal, never longer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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

class DownloadCancelRegistry {
 public:
  using Token = std::uint64_t;

  // The process-wide registry, created on first use.
  static DownloadCancelRegistry& instance();

  // Registers `signal` under `id`, replacing an earlier entry of that id.
  Token insert(const std::string& id, std::shared_ptr<CancelSignal> signal);
  // Cancels the download registered under `id`; false when there is none.
  bool cancel(const std::string& id);
  // Removes the entry of `id` if it is still the one `token` inserted.
  void remove(const std::string& id, Token token);
  bool contains(const std::string& id);

 private:
  struct Entry {
    Token token;
    std::shared_ptr<CancelSignal> signal;
  };

  std::mutex mutex_;
  Token next_token_ = 1;  // guarded by mutex_
  std::unordered_map<std::string, Entry> entries_;
};

// Removes its entry when it goes; does nothing without an id.
class RegisteredDownload {
 public:
  RegisteredDownload(const std::string* id, std::shared_ptr<CancelSignal> signal);
  ~RegisteredDownload();
  RegisteredDownload(const RegisteredDownload&) = delete;
  RegisteredDownload& operator=(const RegisteredDownload&) = delete;

 private:
  std::string id_;
  bool registered_ = false;
  DownloadCancelRegistry::Token token_ = 0;
};

}  // namespace lumdra::http
