/*
 * Queues jobs under a mutex and runs them on worker threads with that mutex released. Both loops
 * leave only when the queue is empty, which separates the two ways to end: a destructor sets just
 * stopping_, so the queue drains first, while stop() also sets closed_ and empties the queue
 * itself. Threads record their exit under the lock, which lets stop() give up waiting at its
 * limit.
 */
#include "runtime/task_pool.hpp"

#include <algorithm>
#include <exception>

#include "base/panic.hpp"

namespace lumdra::runtime {

void run_guarded(const Job& job) noexcept {
  try {
    job();
  } catch (...) {
    catch_panic(std::current_exception());
  }
}

SerialWorker::SerialWorker(std::string thread_name) : name_(std::move(thread_name)) {
  thread_ = std::thread([this] { loop(); });
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // dropped: the job goes away outside the lock
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

bool SerialWorker::stop(std::chrono::milliseconds limit) {
  // Holds the unrun jobs until the lock is released, since destroying what a job captured can run
  // code that calls back into this worker.
  std::deque<Job> dropped;
  std::unique_lock lock(mutex_);
  stopping_ = closed_ = true;
  dropped.swap(queue_);
  cv_.notify_all();
  const bool ended = ended_cv_.wait_for(lock, limit, [&] { return ended_; });
  lock.unlock();
  dropped.clear();
  if (!ended) return false;
  if (thread_.joinable()) thread_.join();
  return true;
}

bool SerialWorker::on_worker_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialWorker::loop() {
  set_current_thread_name(name_);
  for (;;) {
    // Lives outside the locked block, so the finished job and its captures are destroyed without
    // the lock.
    Job job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        ended_ = true;
        ended_cv_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(job);
  }
}

TaskPool::TaskPool() : TaskPool(Options{}) {}

TaskPool::TaskPool(Options options) : options_(std::move(options)) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Threads never add workers while stopping, so this list is final.
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) {
    if (t.joinable()) t.join();
  }
}

bool TaskPool::stop(std::chrono::milliseconds limit) {
  std::deque<Job> dropped;
  std::vector<std::thread> workers;
  std::unique_lock lock(mutex_);
  stopping_ = closed_ = true;
  dropped.swap(queue_);
  cv_.notify_all();
  const bool ended = ended_cv_.wait_for(lock, limit, [&] { return threads_ == 0; });
  if (ended) workers.swap(workers_);
  lock.unlock();
  dropped.clear();
  for (auto& t : workers) {
    if (t.joinable()) t.join();
  }
  return ended;
}

void TaskPool::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // dropped: the job goes away outside the lock
    queue_.push_back(std::move(job));
    // A woken thread counts as idle until it has the lock again, and its job stays queued just as
    // long, so the two numbers match up: with 2 idle threads, a third queued job makes 2 < 3 and
    // starts another.
    if (idle_ < queue_.size()) spawn_locked();
  }
  cv_.notify_one();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void TaskPool::spawn_locked() {
  // Reap threads that left on their idle timeout.
  if (!finished_.empty()) {
    auto gone = [&](std::thread& t) {
      if (std::find(finished_.begin(), finished_.end(), t.get_id()) == finished_.end()) return false;
      t.join();
      return true;
    };
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(), gone), workers_.end());
    finished_.clear();
  }
  // Counted by the caller, so stop() cannot see zero threads while a new one has yet to enter its
  // loop.
  ++threads_;
  workers_.emplace_back([this] { loop(); });
}

void TaskPool::loop() {
  set_current_thread_name(options_.thread_name);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woke = cv_.wait_for(lock, options_.idle_timeout,
                                   [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      // woke is false only when the timeout passed with no job and no stop. With min_threads 2 and
      // three idle threads, the first to time out leaves (3 > 2) and the others wait again.
      if (stopping_ || (!woke && threads_ > options_.min_threads)) {
        --threads_;
        if (!stopping_) finished_.push_back(std::this_thread::get_id());
        if (threads_ == 0) ended_cv_.notify_all();
        return;
      }
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(job);
    lock.lock();
  }
}

}  // namespace lumdra::runtime
