// A browser whose DevTools port accepts connections and never answers: a
// publish ends at its request deadlines, and soon after a stop; the stop's
// own tab close and a WebSocket connect end too. Real clock, short deadlines;
// a stop is sent once the request under test has reached the port, and the
// bounds after it are generous (5 s, far below the deadlines it cuts short).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/cdp_client.hpp"
#include "browser/devtools_http.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/frozen_port.hpp"
#include "publish/twitter/twitter_cancel.hpp"
#include "publish/twitter/twitter_publisher.hpp"

namespace lumdra::publish {
namespace {

using browser::Millis;
using Steady = std::chrono::steady_clock;
using testing::FrozenPort;

// How long a stopped request may take to end: generous for a loaded machine,
// far below the deadlines (30 s and more) a stop cuts short.
constexpr auto kEndsAfterStop = std::chrono::seconds(5);
// How long a request may take to reach the frozen port.
constexpr auto kReachesPort = Millis(10'000);

// Everything a run touches, shared with the thread it runs on, so a run that
// hangs (the fault) fails the test instead of blocking it.
struct FrozenRun {
  FrozenPort frozen;
  testing::TempFolder data;
  PublishEnv env;
  TweetRequest request;
  std::promise<Result<Json>> done;

  explicit FrozenRun(Millis request_deadline) {
    env.console = [](const std::string&) {};
    env.launch.log = [](const std::string&) {};
    env.cdp.log = [](const std::string&) {};
    env.launch.request_deadline = request_deadline;
    const auto root = data.path().string();
    env.launch.env = [root](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "XDG_DATA_HOME" || std::string(name) == "HOME") return root;
      return std::nullopt;
    };
    auto& s = env.launch.schedule;
    s.end_attempts = 1;
    s.end_pause = Millis(0);
    s.release_checks = 1;
    s.release_pause = Millis(0);
    s.before_launch = Millis(0);
    s.after_launch = Millis(0);
    s.ready_pause = Millis(10);
    browser::EdgeConfig config;
    config.executable_path = "/bin/true";  // starts and exits: the frozen port stays the only listener
    config.user_data_dir = root;
    config.debug_port = frozen.port();
    config.browser_type = browser::BrowserType::chrome;
    request.text = "hello";
    request.edge_config = config;
  }
};

std::future<Result<Json>> start(const std::shared_ptr<FrozenRun>& run) {
  auto reply = run->done.get_future();
  std::thread([run] { run->done.set_value(post_tweet_with(run->request, run->env)); }).detach();
  return reply;
}

class FrozenBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser::clear_active_tab();
    browser::reset_automation_cancel();
  }
  void TearDown() override {
    browser::reset_automation_cancel();
    publish::reset_twitter_cancel();
    browser::clear_active_tab();
  }
};

TEST_F(FrozenBrowserTest, APublishEndsAtItsRequestDeadlines) {
  auto run = std::make_shared<FrozenRun>(Millis(200));
  run->env.launch.schedule.ready_checks = 2;
  run->env.launch.schedule.ready_pause = Millis(300);
  const auto began = Steady::now();
  auto reply = start(run);
  // The reuse check's 200 ms, then the readiness budget of 2 × 300 ms.
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the publish hangs";
  const auto took = Steady::now() - began;
  auto result = reply.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "启动浏览器失败: Edge 启动超时，无法连接到 CDP 端口");
  // Not before its deadlines; the upper bound only tells "ended at them" from "hung on".
  EXPECT_GE(took, Millis(800));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(FrozenBrowserTest, AStopEndsAPublishLongBeforeItsDeadlines) {
  // Deadlines as shipped: without the stop the run would last minutes.
  auto run = std::make_shared<FrozenRun>(browser::BrowserOptions{}.request_deadline);
  auto reply = start(run);
  ASSERT_TRUE(run->frozen.wait_for_caller(kReachesPort)) << "the publish never reached the port";
  ASSERT_NE(reply.wait_for(Millis(0)), std::future_status::ready);
  const auto stopped = Steady::now();
  browser::browser_automation_stop();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the publish hangs";
  EXPECT_LT(Steady::now() - stopped, kEndsAfterStop);
  auto result = reply.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "启动浏览器失败: 已取消");
}

TEST_F(FrozenBrowserTest, TheStopsTabCloseEndsAtItsDeadline) {
  FrozenPort frozen;
  browser::set_active_tab("TAB", frozen.port());
  auto closed = std::async(std::launch::async, [] { browser::browser_automation_stop(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop hangs";
  EXPECT_FALSE(browser::get_active_tab());

  // A request of a step ends at the stop, not at its deadline.
  browser::reset_automation_cancel();
  auto listing = std::async(std::launch::async, [&] {
    return browser::list_tabs(frozen.port(), browser::stoppable_request(std::chrono::seconds(30)));
  });
  ASSERT_TRUE(frozen.wait_for_caller(kReachesPort)) << "the request never reached the port";
  const auto stopped = Steady::now();
  browser::browser_automation_cancel();
  ASSERT_EQ(listing.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the request hangs";
  EXPECT_LT(Steady::now() - stopped, kEndsAfterStop);
  auto listed = listing.get();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "获取 CDP 页面列表失败: 已取消");
}

TEST_F(FrozenBrowserTest, AStopEndsAWebSocketConnectThatNeverCompletes) {
  FrozenPort frozen;
  browser::CdpOptions options;
  options.log = [](const std::string&) {};
  auto connecting = std::async(std::launch::async, [&] {
    return browser::cdp_connect("ws://127.0.0.1:" + std::to_string(frozen.port()) + "/devtools/page/X", options);
  });
  ASSERT_TRUE(frozen.wait_for_caller(kReachesPort)) << "the connect never reached the port";
  const auto stopped = Steady::now();
  browser::browser_automation_cancel();
  ASSERT_EQ(connecting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the connect hangs";
  EXPECT_LT(Steady::now() - stopped, kEndsAfterStop);
  auto client = connecting.get();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error(), browser::CdpError::cancelled());
}

}  // namespace
}  // namespace lumdra::publish
