// Worker threads for commands.
//
// SerialWorker runs jobs one at a time, in the order posted (the sync
// commands). TaskPool runs jobs concurrently and grows with demand, so a
// long job (a download, a sign-in poll) never holds up the others; idle
// threads beyond the minimum leave after a while.
//
// A job that panics or throws is reported through the panic hook and ends;
// the thread goes on with the next job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumdra::runtime {

using Job = std::function<void()>;

class SerialWorker {
 public:
  explicit SerialWorker(std::string thread_name = "lumdra-sync");
  ~SerialWorker();  // finishes the queued jobs, then joins
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(Job job);
  // True on the worker's own thread.
  bool on_worker_thread() const;
  // Takes no job from now on and drops the queued ones (a job posted later
  // is dropped too), then waits up to `limit` for the running job to end
  // and joins the thread. False when the job still runs at `limit` (the
  // thread is then left running).
  bool stop(std::chrono::milliseconds limit);

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable ended_cv_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  bool closed_ = false;  // stop() was called: posts are dropped
  bool ended_ = false;
  std::string name_;
  std::thread thread_;
};

class TaskPool {
 public:
  struct Options {
    std::string thread_name = "lumdra-worker";
    std::size_t min_threads = 2;
    std::chrono::milliseconds idle_timeout{30'000};
  };

  TaskPool();
  explicit TaskPool(Options options);
  ~TaskPool();  // finishes the queued jobs, then joins every thread
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(Job job);
  std::size_t thread_count() const;
  // As SerialWorker::stop, for every thread: false when a job still runs
  // at `limit`.
  bool stop(std::chrono::milliseconds limit);

 private:
  void loop();
  void spawn_locked();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable ended_cv_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool closed_ = false;  // stop() was called: posts are dropped
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> finished_;
};

// Runs `job` and reports an escaping panic or exception through the hook.
void run_guarded(const Job& job) noexcept;

}  // namespace lumdra::runtime
