#include "http/download_registry.hpp"

#include <utility>

namespace lumdra::http {

void CancelSignal::cancel() {
  {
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

DownloadCancelRegistry::Token DownloadCancelRegistry::insert(const std::string& id,
                                                             std::shared_ptr<CancelSignal> signal) {
  std::lock_guard lock(mutex_);
  const Token token = next_token_++;
  entries_.insert_or_assign(id, Entry{token, std::move(signal)});
  return token;
}

bool DownloadCancelRegistry::cancel(const std::string& id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    signal = it->second.signal;
  }
  signal->cancel();
  return true;
}

void DownloadCancelRegistry::remove(const std::string& id, Token token) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it != entries_.end() && it->second.token == token) entries_.erase(it);
}

bool DownloadCancelRegistry::contains(const std::string& id) {
  std::lock_guard lock(mutex_);
  return entries_.count(id) != 0;
}

RegisteredDownload::RegisteredDownload(const std::string* id, std::shared_ptr<CancelSignal> signal) {
  if (!id) return;
  id_ = *id;
  token_ = DownloadCancelRegistry::instance().insert(id_, std::move(signal));
  registered_ = true;
}

RegisteredDownload::~RegisteredDownload() {
  if (registered_) DownloadCancelRegistry::instance().remove(id_, token_);
}

}  // namespace lumdra::http
