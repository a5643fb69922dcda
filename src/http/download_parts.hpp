// The parts of one chunked download (download_chunked.hpp): the outcome of
// each part and the manager that hands them to workers, grows the plan of an
// unknown-size file and keeps what each part ended with.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "http/download_plan.hpp"
#include "http/download_support.hpp"

namespace lumdra::http::chunked {

inline std::string str(std::uint64_t n) { return std::to_string(n); }

// What one part ended with.
struct PartOutcome {
  bool ok = false;
  bool aborted = false;     // stopped by cancellation
  bool dropped = false;     // not needed: another answer is the whole file
  bool past_end = false;
  bool whole_file = false;  // a 200 carrying the whole file
  std::uint64_t written = 0;
  std::optional<std::uint64_t> total;  // the file size the server stated
  // The link itself failed (a refusing status, no answer at all, a redirect
  // loop): trying again would get the same.
  bool definite = false;
  std::string error;
};

// Hands parts to workers in file order and takes them back. With an unknown
// size, a full part near the end of the plan adds the next run of parts (up
// to kMaxParts), and an idle worker waits while a running part may still do
// so. When the server turns out to ignore ranges, part 0's answer is the
// whole file: no part is handed out any more and the others are dropped.
class PartManager {
 public:
  struct Slot {
    DownloadPart part;
    bool started = false;
    PartOutcome outcome;
  };

  PartManager(std::vector<DownloadPart> plan, bool dynamic, std::size_t batch, std::uint64_t part_size,
              std::size_t workers)
      : dynamic_(dynamic), batch_(batch), part_size_(part_size), workers_(workers) {
    for (const auto& part : plan) slots_.push_back(Slot{part});
  }

  std::optional<std::size_t> take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return aborted() || whole_file() || next_ < slots_.size() || !dynamic_ || running_ == 0; });
    if (aborted() || whole_file() || next_ >= slots_.size()) return std::nullopt;
    slots_[next_].started = true;
    ++running_;
    return next_++;
  }

  DownloadPart part(std::size_t index) {
    std::lock_guard lock(mutex_);
    return slots_[index].part;
  }

  void finish(std::size_t index, PartOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[index];
      const bool full = outcome.ok && !outcome.whole_file && outcome.written == slot.part.length();
      slot.outcome = std::move(outcome);
      --running_;
      if (dynamic_ && !whole_file() && full && index + workers_ >= slots_.size() && slots_.size() < kMaxParts) {
        const std::size_t count = std::min(batch_, kMaxParts - slots_.size());
        const auto more = dynamic_plan(slots_.size(), count, part_size_);
        for (const auto& part : more) slots_.push_back(Slot{part});
        if (!more.empty()) log_line("文件仍未结束，追加 " + str(more.size()) + " 个分片");
      }
    }
    cv_.notify_all();
  }

  void abort_all() {
    {
      std::lock_guard lock(mutex_);
      aborted_.store(true);
    }
    cv_.notify_all();
  }

  // Ends the download with `reason`: no part is handed out any more and the
  // running ones stop.
  void give_up(std::string reason) {
    {
      std::lock_guard lock(mutex_);
      if (!given_up_) given_up_ = std::move(reason);
      aborted_.store(true);
    }
    cv_.notify_all();
  }

  // Call after every worker has ended.
  const std::optional<std::string>& given_up() const { return given_up_; }

  // Sleeps up to `duration`; true when the download was aborted meanwhile.
  bool wait_aborted_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, duration, [&] { return aborted(); });
  }

  // The server answers ranges with the whole file.
  void take_whole_file() {
    {
      std::lock_guard lock(mutex_);
      if (whole_file_.exchange(true)) return;
    }
    log_line("服务器忽略 Range 请求，整个文件由第 1 个分片下载");
    cv_.notify_all();
  }

  bool aborted() const { return aborted_.load(); }
  bool whole_file() const { return whole_file_.load(); }
  // The part is no longer wanted.
  bool dropped(std::size_t index) const { return index != 0 && whole_file(); }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

  // Call after every worker has ended.
  const std::vector<Slot>& slots() const { return slots_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> whole_file_{false};
  std::optional<std::string> given_up_;  // guarded by mutex_
  const bool dynamic_;
  const std::size_t batch_;
  const std::uint64_t part_size_;
  const std::size_t workers_;
};

// With an unknown size the parts must form one file: full parts, then at
// most one short part, then only parts past the end; or, from a server that
// ignores ranges, part 1's whole-file answer. Returns its size.
Result<std::uint64_t> dynamic_file_size(const std::vector<PartManager::Slot>& slots, bool whole_file);

}  // namespace lumdra::http::chunked
