// The parts of one chunked download (download_chunked.hpp): the outcome of
// each part and the manager that hands them to workers, grows the plan of an
// unknown-size file and keeps what each part ended with.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log_line.hpp"
#include "base/result.hpp"
#include "http/downloads/download_plan.hpp"
#include "http/downloads/download_support.hpp"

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

// Parts cut as they are handed out, for a file of known size.
struct PartSizing {
  std::uint64_t size = 0;      // the file's
  std::uint64_t part_max = 0;  // 0: the plan as given
  double span_seconds = 0;     // of a connection's measured speed per part
};

// Hands parts to workers in file order and takes them back. With an unknown
// size, a full part near the end of the plan adds the next run of parts (up
// to kMaxParts), and an idle worker waits while a running part may still do
// so. When the server turns out to ignore ranges, part 0's answer is the
// whole file: no part is handed out any more and the others are dropped.
//
// With a known size and `PartSizing::part_max`, the plan starts empty and each
// part is cut as it is handed out, from the bytes no part holds yet and the
// taking worker's measured speed (next_part_length).
//
// With a known size, once every byte is handed out an idle worker takes over
// the unclaimed tail of the running part with the most time left (its bytes
// left over its measured speed), as much of it as lets both end together
// (taken_over_length; at least `steal_min` bytes each side): the running
// part's end moves down to where the taken piece starts, and the piece
// becomes a part of its own, appended to the plan. A worker claims each stretch of the body before it keeps it
// (claim()), so the two never write the same byte; the part that was cut
// ends its request where its bytes end.
class PartManager {
 public:
  struct Slot {
    DownloadPart part;  // its end moves down when a piece is taken over
    bool started = false;
    PartOutcome outcome;
  };

  PartManager(std::vector<DownloadPart> plan, bool dynamic, std::size_t batch, std::uint64_t part_size,
              std::size_t workers, std::uint64_t steal_min = 0, PartSizing sizing = {})
      : dynamic_(dynamic), batch_(batch), part_size_(part_size), workers_(workers), steal_min_(steal_min),
        sizing_(sizing), cursor_(sizing.part_max > 0 ? 0 : sizing.size) {
    for (const auto& part : plan) add_slot(part);
  }

  // The next part for a worker whose connection last went at `pace` bytes
  // per second (0: not known yet); none once the download has nothing left
  // to hand out or take over.
  std::optional<std::size_t> take(double pace = 0) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return aborted() || whole_file() || next_ < slots_.size() || !dynamic_ || running_ == 0; });
    if (aborted() || whole_file()) return std::nullopt;
    if (next_ < slots_.size()) return start(next_++);
    if (cursor_ < sizing_.size) {
      const std::uint64_t length = next_part_length(sizing_.size - cursor_, workers_ - std::min(running_, workers_ - 1),
                                                    part_size_, sizing_.part_max, pace, sizing_.span_seconds);
      add_slot({cursor_, cursor_ + length - 1});
      cursor_ += length;
      next_ = slots_.size();
      return start(next_ - 1);
    }
    return steal(pace);
  }

  DownloadPart part(std::size_t index) {
    std::lock_guard lock(mutex_);
    return slots_[index].part;
  }

  // The bytes [next, end] that the running attempt at a part may still
  // claim, with a lock of its own: claims come with every piece of the body.
  class Reach {
   public:
    Reach(std::uint64_t start, std::uint64_t end) : start_(start), next_(start), end_(end) {}

    // An attempt starts again from the part's first byte.
    void restart() {
      std::lock_guard lock(mutex_);
      next_ = start_;
      since_ = Clock::now();
    }

    // How many of the next `n` bytes are the attempt's own to keep; fewer
    // than `n` once the part was cut.
    std::size_t claim(std::size_t n) {
      std::lock_guard lock(mutex_);
      const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(n, left()));
      next_ += kept;
      return kept;
    }

   private:
    friend class PartManager;
    using Clock = std::chrono::steady_clock;
    std::uint64_t left() const { return next_ <= end_ ? end_ - next_ + 1 : 0; }
    // The attempt's bytes per second so far; 0 before it has any.
    double rate(Clock::time_point now) const {
      const double seconds = std::chrono::duration<double>(now - since_).count();
      return next_ > start_ && seconds > 0 ? static_cast<double>(next_ - start_) / seconds : 0;
    }

    std::mutex mutex_;
    const std::uint64_t start_;
    std::uint64_t next_;
    std::uint64_t end_;
    Clock::time_point since_ = Clock::now();
  };

  // Part `index`'s reach; it stays in place while the download runs.
  Reach& reach(std::size_t index) {
    std::lock_guard lock(mutex_);
    return reaches_[index];
  }

  // Keeps what part `index` ended with; returns the speed of its last
  // attempt in bytes per second (0: none measured).
  double finish(std::size_t index, PartOutcome outcome) {
    double pace = 0;
    {
      std::lock_guard lock(mutex_);
      {
        Reach& reach = reaches_[index];
        std::lock_guard reach_lock(reach.mutex_);
        if (outcome.ok) pace = reach.rate(Reach::Clock::now());
      }
      Slot& slot = slots_[index];
      const bool full = outcome.ok && !outcome.whole_file && outcome.written == slot.part.length();
      slot.outcome = std::move(outcome);
      --running_;
      std::erase(active_, index);
      if (dynamic_ && !whole_file() && full && index + workers_ >= slots_.size() && slots_.size() < kMaxParts) {
        const std::size_t count = std::min(batch_, kMaxParts - slots_.size());
        const auto more = dynamic_plan(slots_.size(), count, part_size_);
        for (const auto& part : more) add_slot(part);
        if (!more.empty()) log_line("文件仍未结束，追加 " + str(more.size()) + " 个分片");
      }
    }
    cv_.notify_all();
    return pace;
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
  void add_slot(const DownloadPart& part) {
    slots_.push_back(Slot{part});
    reaches_.emplace_back(part.start, part.end);
  }

  // Under mutex_: marks part `index` as running and returns it.
  std::size_t start(std::size_t index) {
    slots_[index].started = true;
    ++running_;
    active_.push_back(index);
    return index;
  }

  // Under mutex_: cuts the tail of the running part with the most time left
  // and hands it out as a new part to a worker going at `pace`, or nothing
  // when no part has enough left. A part not measured yet is taken to go at
  // the others' mean speed (by bytes left alone when none is measured).
  std::optional<std::size_t> steal(double pace) {
    if (dynamic_ || steal_min_ == 0) return std::nullopt;
    struct Candidate {
      std::size_t index;
      std::uint64_t left;
      double rate;
    };
    std::vector<Candidate> candidates;
    double known = 0;
    std::size_t measured = 0;
    const auto now = Reach::Clock::now();
    for (const std::size_t index : active_) {
      Reach& reach = reaches_[index];
      std::lock_guard lock(reach.mutex_);
      if (reach.left() / 2 < steal_min_) continue;
      candidates.push_back({index, reach.left(), reach.rate(now)});
      if (candidates.back().rate > 0) {
        known += candidates.back().rate;
        ++measured;
      }
    }
    if (candidates.empty()) return std::nullopt;
    const double fallback = measured > 0 ? known / static_cast<double>(measured) : 1;
    const auto time_left = [&](const Candidate& c) {
      return static_cast<double>(c.left) / (c.rate > 0 ? c.rate : fallback);
    };
    const Candidate victim = *std::max_element(candidates.begin(), candidates.end(), [&](const auto& a, const auto& b) {
      return time_left(a) < time_left(b);
    });
    Reach& reach = reaches_[victim.index];
    DownloadPart piece;
    {
      std::lock_guard lock(reach.mutex_);
      const std::uint64_t taken = taken_over_length(reach.left(), reach.rate(now), pace, steal_min_);
      if (taken == 0) return std::nullopt;
      piece = {reach.end_ - taken + 1, reach.end_};
      reach.end_ = piece.start - 1;
      slots_[victim.index].part.end = piece.start - 1;
    }
    add_slot(piece);
    next_ = slots_.size();
    return start(slots_.size() - 1);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::deque<Reach> reaches_;         // one per slot; a deque keeps each in place
  std::vector<std::size_t> active_;  // the running parts
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> whole_file_{false};
  std::optional<std::string> given_up_;  // guarded by mutex_
  const bool dynamic_;
  const std::size_t batch_;
  const std::uint64_t part_size_;
  const std::size_t workers_;
  const std::uint64_t steal_min_;
  const PartSizing sizing_;
  std::uint64_t cursor_;  // the first byte no part holds yet, with sizing_
};

// With an unknown size the parts must form one file: full parts, then at
// most one short part, then only parts past the end; or, from a server that
// ignores ranges, part 1's whole-file answer. Returns its size.
Result<std::uint64_t> dynamic_file_size(const std::vector<PartManager::Slot>& slots, bool whole_file);

}  // namespace lumdra::http::chunked
