/*
 * Checks how the two executors order and overlap their jobs. SerialWorker must run one job after
 * the other and finish its queue before its destructor returns; TaskPool must add threads while
 * jobs block and drop back to its minimum when idle. Latches make the jobs depend on each other,
 * so missing concurrency shows as a timeout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <vector>

#include "base/panic.hpp"
#include "runtime/task_pool.hpp"

namespace lumdra::runtime {
namespace {

using namespace std::chrono_literals;

TEST(SerialWorker, RunsJobsOneAtATimeInPostOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    SerialWorker worker("test-serial");
    for (int i = 0; i < 50; ++i) {
      worker.post([&, i] {
        // fetch_add returns the count before this job, so anything but 0 means another job is
        // still inside. The plain vector below relies on that same exclusion.
        if (running.fetch_add(1) != 0) overlapped = true;
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
  }  // the destructor drains the queue
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(SerialWorker, AJobThatPanicsDoesNotStopTheWorker) {
  set_panic_hook([](const PanicInfo&) {});
  std::promise<void> second_ran;
  // Declared after the promise, so it is destroyed first and its last job cannot outlive
  // second_ran.
  SerialWorker worker("test-serial");
  worker.post([] { panic("first job fails"); });
  worker.post([&] { second_ran.set_value(); });
  EXPECT_EQ(second_ran.get_future().wait_for(10s), std::future_status::ready);
  set_panic_hook({});
}

TEST(TaskPool, GrowsSoThatEveryBlockedJobRunsAtOnce) {
  // Each job waits for all the others: with a bounded pool this never ends.
  constexpr int kJobs = 24;
  TaskPool pool({"test-pool", 2, 30s});
  std::latch all_started(kJobs);
  std::promise<void> done;
  std::atomic<int> finished{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.post([&] {
      all_started.arrive_and_wait();
      if (++finished == kJobs) done.set_value();
    });
  }
  EXPECT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kJobs));
}

TEST(TaskPool, IdleThreadsAboveTheMinimumLeave) {
  TaskPool pool({"test-pool", 1, 20ms});
  // Six jobs that wait for each other need six threads, which leaves five above the minimum of 1
  // to retire.
  std::latch all_started(6);
  for (int i = 0; i < 6; ++i) pool.post([&] { all_started.arrive_and_wait(); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (pool.thread_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(pool.thread_count(), 1u);
  // A retired pool still takes work.
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace lumdra::runtime
