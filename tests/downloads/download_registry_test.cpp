/*
 * Checks how a running download is found and cancelled by id. RegisteredDownload holds an entry in
 * the shared DownloadCancelRegistry for its own lifetime, and cancel_download reaches the
 * CancelSignal behind that entry. The last test exercises the signal alone, with waiters on one
 * thread and cancel or stop on another.
 */
#include "http/downloads/download_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "http/downloads/download_chunked.hpp"

namespace lumdra::http {
namespace {

TEST(DownloadCancelRegistry, CancelsOnlyWhatIsRegistered) {
  auto& registry = DownloadCancelRegistry::instance();
  auto signal = std::make_shared<CancelSignal>();
  EXPECT_FALSE(cancel_download("registry_test_none"));
  const std::string id = "registry_test_a";
  {
    RegisteredDownload running(&id, signal);
    EXPECT_TRUE(registry.contains(id));
    EXPECT_TRUE(cancel_download(id));
    EXPECT_TRUE(signal->cancelled());
    EXPECT_TRUE(registry.contains(id)) << "a cancel leaves the entry to its download";
  }
  EXPECT_FALSE(registry.contains(id));
  EXPECT_FALSE(cancel_download(id));
}

TEST(DownloadCancelRegistry, AnEndingDownloadLeavesItsSuccessorsEntry) {
  auto& registry = DownloadCancelRegistry::instance();
  const std::string id = "registry_test_shared";
  auto first = std::make_shared<CancelSignal>();
  auto second = std::make_shared<CancelSignal>();
  auto first_run = std::make_unique<RegisteredDownload>(&id, first);
  auto second_run = std::make_unique<RegisteredDownload>(&id, second);
  // The id now belongs to the second run. Removal by id alone would drop that entry here and make
  // the second download impossible to cancel, so the ending run must leave an entry holding
  // another signal.
  first_run.reset();
  ASSERT_TRUE(registry.contains(id));
  EXPECT_TRUE(registry.cancel(id));
  EXPECT_TRUE(second->cancelled());
  EXPECT_FALSE(first->cancelled());
  second_run.reset();
  EXPECT_FALSE(registry.contains(id));
}

TEST(DownloadCancelRegistry, WithoutAnIdNothingIsRegistered) {
  RegisteredDownload anonymous(nullptr, std::make_shared<CancelSignal>());
  EXPECT_FALSE(DownloadCancelRegistry::instance().contains(""));
}

TEST(CancelSignal, WakesWaitersAtOnce) {
  CancelSignal signal;
  EXPECT_FALSE(signal.wait_for(std::chrono::milliseconds(1)));
  // Declared after the signal, so the jthread joins before the signal is destroyed.
  std::jthread canceller([&] { signal.cancel(); });
  // True means cancelled and false means timed out. The hour is only a bound; the cancel ends the
  // wait early.
  EXPECT_TRUE(signal.wait_for(std::chrono::hours(1)));
  EXPECT_TRUE(signal.wait_until_cancelled_or_stopped());

  CancelSignal stopped;
  std::jthread stopper([&] { stopped.stop(); });
  // A stop also ends the wait, but answers false because nothing was cancelled.
  EXPECT_FALSE(stopped.wait_until_cancelled_or_stopped());
}

}  // namespace
}  // namespace lumdra::http
