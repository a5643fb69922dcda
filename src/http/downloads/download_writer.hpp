// The writer of one chunked download (download_chunked.hpp): every write
// into its file, on one thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "base/result.hpp"
#include "http/downloads/download_support.hpp"

namespace lumdra::http::chunked {

// Does every write of one download on one thread of its own; a caller waits
// for its own write. Writes from one thread keep the file's pages and lock on
// one processor instead of passing them between the workers'.
class FileWriter {
 public:
  FileWriter() : thread_([this] { run(); }) {}
  ~FileWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  Result<void> write(int fd, std::string_view bytes, std::uint64_t offset) {
    Job job{fd, bytes, offset};
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    cv_.notify_one();
    std::unique_lock lock(mutex_);
    job.done_cv.wait(lock, [&] { return job.done; });
    return std::move(job.result);
  }

 private:
  // Each caller waits on its own job, so a finished write wakes only its
  // caller, not every worker waiting to write.
  struct Job {
    int fd;
    std::string_view bytes;
    std::uint64_t offset;
    bool done = false;
    Result<void> result = ok();
    std::condition_variable done_cv;
  };

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      Result<void> result = write_all_at(job->fd, job->bytes, job->offset);
      lock.lock();
      job->result = std::move(result);
      job->done = true;
      job->done_cv.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lumdra::http::chunked
