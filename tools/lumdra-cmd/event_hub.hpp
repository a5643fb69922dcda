// The event fan-out of `lumdra-cmd --serve-http`: every message published
// goes to every open stream, each through a queue of its own, so a slow
// stream never holds up the publisher or the other streams.
//
// Thread-safe: publish() from any thread (the command workers), next() from
// the thread that serves the stream, close() from the host at shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumdra::cmd {

class EventHub {
 public:
  using Id = std::uint64_t;

  enum class Wait {
    message,  // `out` holds the next message
    timeout,  // nothing arrived in time; the stream stays open
    closed,   // the hub is closed, or `id` is not an open stream
  };

  // Opens a stream that receives every message published from now on;
  // nothing once the hub is closed.
  std::optional<Id> subscribe() {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    const Id id = next_id_++;
    queues_.emplace(id, std::deque<std::string>{});
    return id;
  }

  // Drops the stream and whatever it has not taken yet. Unknown ids are ignored.
  void unsubscribe(Id id) {
    {
      std::lock_guard lock(mutex_);
      queues_.erase(id);
    }
    cv_.notify_all();
  }

  // Queues `message` for every open stream; dropped once the hub is closed.
  void publish(const std::string& message) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      for (auto& [id, queue] : queues_) queue.push_back(message);
    }
    cv_.notify_all();
  }

  // Takes the stream's oldest message into `out`, waiting up to `timeout`
  // for one. Messages still queued when the hub closes are not delivered.
  Wait next(Id id, std::chrono::milliseconds timeout, std::string& out) {
    std::unique_lock lock(mutex_);
    std::deque<std::string>* queue = nullptr;
    const bool woken = cv_.wait_for(lock, timeout, [&] {
      if (closed_) return true;
      auto it = queues_.find(id);
      queue = it == queues_.end() ? nullptr : &it->second;
      return queue == nullptr || !queue->empty();
    });
    if (closed_ || (woken && queue == nullptr)) return Wait::closed;
    if (!woken) return queues_.contains(id) ? Wait::timeout : Wait::closed;
    out = std::move(queue->front());
    queue->pop_front();
    return Wait::message;
  }

  // Ends every stream: waiting and later next() calls answer `closed`, and
  // subscribe() opens no more.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queues_.clear();
    }
    cv_.notify_all();
  }

  std::size_t stream_count() const {
    std::lock_guard lock(mutex_);
    return queues_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<Id, std::deque<std::string>> queues_;
  Id next_id_ = 1;
  bool closed_ = false;
};

}  // namespace lumdra::cmd
