// The progress of one chunked download (download_chunked.hpp): its one
// emitter of "download-progress" events.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "http/downloads/download_chunked.hpp"
#include "http/downloads/download_support.hpp"
#include "runtime/event_sink.hpp"

namespace lumdra::http::chunked {

using Clock = std::chrono::steady_clock;

// The one emitter of a download's events. Workers hand it the bytes they
// have newly written; it counts them and sends an event when one is due,
// under its lock, so the page sees `downloaded` rise in order.
class ProgressReporter {
 public:
  ProgressReporter(runtime::EventSink& sink, const ChunkedOptions& options, const std::string& file_path,
                   bool size_fixed, std::uint64_t total)
      : sink_(sink), options_(options), file_path_(file_path), size_fixed_(size_fixed), total_(total) {}

  void start() {
    std::lock_guard lock(mutex_);
    start_ = last_event_ = Clock::now();
  }

  // `bytes` more written; `part_done`: a part has just finished.
  void add(std::uint64_t bytes, bool part_done) {
    std::lock_guard lock(mutex_);
    downloaded_ += bytes;
    if (downloaded_ == sent_) return;
    const auto now = Clock::now();
    const bool due = part_done || downloaded_ - sent_ >= options_.progress_bytes ||
                     now - last_event_ >= options_.progress_interval || (size_fixed_ && downloaded_ == total_);
    if (!due) return;
    send(now);
  }

 private:
  void send(Clock::time_point now);


  runtime::EventSink& sink_;
  const ChunkedOptions& options_;
  const std::string& file_path_;
  const bool size_fixed_;
  const std::uint64_t total_;
  std::mutex mutex_;
  Clock::time_point start_;
  Clock::time_point last_event_;
  std::uint64_t downloaded_ = 0;  // each part's bytes counted once
  std::uint64_t sent_ = 0;        // `downloaded` of the last event
};

}  // namespace lumdra::http::chunked
