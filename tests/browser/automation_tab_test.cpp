// Opening the tab of an automation run against the fake DevTools endpoint on
// a manual clock: the tab it answers and remembers, the failing step and its
// text, and the stops that end it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/automation_tab.hpp"
#include "browser/devtools_http.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"

namespace lumdra::browser {
namespace {

using testing::FakeDevtools;
using Step = AutomationTabFailure::Step;

// The cancel request and the active tab belong to no test object, so they are cleared both before
// and after each test; otherwise a stop or a tab left by one test would reach the next.
class AutomationTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_automation_cancel();
    clear_active_tab();
    launch.clock = &clock;
    launch.log = log.sink();
    cdp.clock = &clock;
    cdp.log = log.sink();
    const auto data = home.path().string();
    // The path is captured by value because the lookup is called after SetUp has returned. Other
    // names count as unset, so the settings of the machine that runs the tests have no effect.
    launch.env = [data](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "XDG_DATA_HOME" || std::string(name) == "HOME") return data;
      return std::nullopt;
    };
    config.executable_path = "/bin/true";  // never opens a port: only the fake answers
    config.user_data_dir = data;
    config.debug_port = fake.port();
    config.browser_type = BrowserType::chrome;
  }
  void TearDown() override {
    reset_automation_cancel();
    clear_active_tab();
  }

  testing::TempFolder home;
  FakeDevtools fake;
  // The clock and the log stand before the options that refer to them. Members are destroyed in
  // reverse order, so they outlive those options.
  testing::ManualClock clock;
  testing::LogLines log;
  BrowserOptions launch;
  CdpOptions cdp;
  EdgeConfig config;
};

TEST_F(AutomationTabTest, OpensARememberedBlankTabAndConnectsToIt) {
  auto opened = open_automation_tab(config, launch, cdp);
  ASSERT_TRUE(opened) << opened.failure().text;
  EXPECT_EQ(opened.value().port, fake.port());
  ASSERT_TRUE(opened.value().client);
  EXPECT_FALSE(opened.value().client->closed());
  EXPECT_EQ(get_active_tab(), (ActiveTab{"NEW1", fake.port()}));
  EXPECT_EQ(fake.connections(), 1);
  bool put_blank = false;
  // The colon of about:blank is expected in its escaped form, %3A. The flag gathers over all
  // requests because other calls to the endpoint may surround this one.
  for (const auto& r : fake.http_requests()) put_blank |= r.method == "PUT" && r.target == "/json/new?about%3Ablank";
  EXPECT_TRUE(put_blank);
}

TEST_F(AutomationTabTest, EachFailingStepAnswersItsTextAndAStopAnswersStopped) {
  struct Case {
    const char* name;
    bool stop_at_new_tab;
    int new_tab_status;          // 200: the tab entry, else a plain-text reply
    std::string socket;          // the tab's socket address; empty: the fake's own
    Step step;
    std::string text_prefix;
    bool remembered;
  };
  // A stop outranks the failure that comes with it: the second row answers 500 and still ends as
  // stopped. The tab is remembered in the rows where it was created, even if the run then stops or
  // cannot connect.
  const Case cases[] = {
      {"stop after the tab", true, 200, "", Step::stopped, "已取消", true},
      {"stop breaks the tab step", true, 500, "", Step::stopped, "已取消", false},
      {"tab step fails", false, 500, "", Step::tab, "创建自动化标签页失败: 创建新标签页失败: ", false},
      {"connect fails", false, 200, "ws://127.0.0.1:1/devtools/page/NEW1", Step::connect, "连接 CDP 失败: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the stop raised in one row would end the next row before its own step.
    reset_automation_cancel();
    clear_active_tab();
    // The handler refers to the current row, so it is set again on each turn.
    fake.on_http("PUT", "/json/new", [&](const FakeDevtools::HttpRequest&) {
      // The stop arrives while the new tab is being requested, after the run has begun and before
      // it connects.
      if (c.stop_at_new_tab) request_automation_cancel();
      if (c.new_tab_status != 200) return FakeDevtools::HttpReply{c.new_tab_status, "oops", "text/plain"};
      Json entry = fake.page_entry("NEW1", "about:blank");
      // The tab entry stays valid but its socket address leads away from the fake, so creating the
      // tab works and connecting does not.
      if (!c.socket.empty()) entry["webSocketDebuggerUrl"] = c.socket;
      return FakeDevtools::HttpReply{200, entry.dump()};
    });
    auto opened = open_automation_tab(config, launch, cdp);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.failure().step, c.step);
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // text comes from the lower layer and is left open.
    EXPECT_EQ(opened.failure().text.rfind(c.text_prefix, 0), 0u) << opened.failure().text;
    // The prefix test would let extra text through; a stop must answer exactly this.
    if (c.step == Step::stopped) {
      EXPECT_EQ(opened.failure().text, "已取消");
    }
    EXPECT_EQ(get_active_tab().has_value(), c.remembered);
  }
  // Counted over all rows: the stopped runs never opened a socket, and the failed connection went
  // elsewhere.
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(AutomationTabTest, ABrowserThatDoesNotStartFailsTheBrowserStep) {
  // With no target to offer, the endpoint does not count as a started browser, and the start runs
  // into its timeout.
  fake.set_targets(Json::array());
  auto opened = open_automation_tab(config, launch, cdp);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.failure().step, Step::browser);
  EXPECT_EQ(opened.failure().text, "启动浏览器失败: Edge 启动超时，无法连接到 CDP 端口");
  // The run ended before any tab was created, so there is none to remember.
  EXPECT_FALSE(get_active_tab());
}

}  // namespace
}  // namespace lumdra::browser
