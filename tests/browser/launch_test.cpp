// The launcher against the fake endpoint on a manual clock: reuse, page
// selection, the readiness schedule, cancels, and the launch arguments.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/browser_launch.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/frozen_port.hpp"
#include "fakes/manual_clock.hpp"

namespace lumdra::browser {
namespace {

using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

// Drives ensure_browser and its neighbours against an in-process DevTools fake and checks the
// returned socket address or error, the log lines and the recorded sleeps. The fixture points the
// launcher at the fake's port, at a temporary data folder and at a program that exits at once, so
// the fake's target list decides which path a call takes. The cancel flag is shared by the whole
// process and stays set until reset, so it is cleared around each fixture test. The frozen-port
// test uses no manual clock and takes about half a minute; the last test compares argument lists
// and folder names without starting anything.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_automation_cancel();
    options.clock = &clock;
    options.log = log.sink();
    const auto data = home.path().string();
    // Both folder variables lead to the temporary home and other names read as unset, so the
    // launcher's data folder does not depend on the machine running the test.
    options.env = [data](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "XDG_DATA_HOME" || std::string(name) == "HOME") return data;
      return std::nullopt;
    };
    // A "browser" that starts and exits at once, never opening a port.
    config.executable_path = "/bin/true";
    config.user_data_dir = home.path().string();
    config.debug_port = fake.port();
    config.browser_type = BrowserType::chrome;
  }
  void TearDown() override { reset_automation_cancel(); }

  testing::TempFolder home;
  FakeDevtools fake;
  // Declared before options, which keeps a pointer to it: members are destroyed in reverse order,
  // so the clock outlives that pointer.
  ManualClock clock;
  LogLines log;
  BrowserOptions options;
  EdgeConfig config;
};

// The fake lists PAGE1 by default, so the first port check succeeds and the launch path is
// skipped. The single 500 ms sleep is the whole wait. The log text says Edge although the
// configured type is chrome.
TEST_F(LaunchTest, AnAnsweringBrowserIsReusedAfterHalfASecond) {
  auto url = ensure_browser(config, options);
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(*url, fake.ws_url("PAGE1"));
  EXPECT_EQ(clock.sleeps(), std::vector<Millis>{Millis(500)});
  EXPECT_TRUE(log.contains("[Browser Manager] ✅ 端口已有 Edge 在运行且 CDP 服务正常，直接复用"));
  EXPECT_FALSE(log.contains("启动新的 Edge 实例"));
}

TEST_F(LaunchTest, PageSelectionPrefersBlankAndNewTabPages) {
  struct Case {
    Json targets;
    std::string expected;  // a target id, or the failure text
  };
  const auto entry = [&](const std::string& id, const std::string& url, const std::string& type = "page") {
    return fake.page_entry(id, url, type);
  };
  // Its blank address would win the selection, but without a socket address the page cannot be
  // driven and has to be passed over.
  Json no_socket = entry("NS", "about:blank");
  no_socket.erase("webSocketDebuggerUrl");
  // The preferred page comes second in the first four cases, so taking the first entry would fail
  // them. The service worker case shows that a blank address does not help a target whose type is
  // not page.
  const Case cases[] = {
      {Json::array({entry("A", "https://x"), entry("B", "about:blank")}), "B"},
      {Json::array({entry("A", "https://x"), entry("B", "chrome://newtab/")}), "B"},
      {Json::array({entry("A", "https://x"), entry("B", "chrome://new-tab-page/")}), "B"},
      {Json::array({entry("A", "https://x"), entry("B", "edge://newtab")}), "B"},
      {Json::array({entry("E", "chrome-extension://e/bg.html", "background_page"), entry("A", "https://x")}), "A"},
      {Json::array({no_socket, entry("A", "https://x")}), "A"},
      {Json::array({entry("W", "about:blank", "service_worker")}), "没有找到可用的 CDP 页面"},
  };
  for (const auto& c : cases) {
    fake.set_targets(c.targets);
    auto url = get_page_ws_url(config, options);
    // Length tells the two kinds of expectation apart: ids here have one character, while the
    // failure text is far longer than two bytes. A new case needs an id of at most two characters.
    if (c.expected.size() <= 2) {
      ASSERT_TRUE(url.ok()) << c.targets.dump();
      EXPECT_EQ(*url, fake.ws_url(c.expected)) << c.targets.dump();
    } else {
      EXPECT_EQ(url.error(), c.expected);
    }
  }
  EXPECT_TRUE(log.contains("[Browser Manager] ⚠️ 未找到空白页/新标签页，使用第一个可用页面(type=page)"));
  // This handler replaces the target list for /json. The status is 200, so the failure can come
  // only from parsing the body; the parser's own wording follows the prefix and is left unchecked.
  fake.on_http("GET", "/json", [](const FakeDevtools::HttpRequest&) { return FakeDevtools::HttpReply{200, "nope"}; });
  EXPECT_EQ(get_page_ws_url(config, options).error().rfind("解析 CDP 响应失败: ", 0), 0u);
}

// An empty array is a well-formed answer with no page to attach to, so it counts as unusable and
// sends the call through the whole schedule: end the old browser, wait for the port, start, then
// poll until the budget is spent.
TEST_F(LaunchTest, AnEmptyListIsNotUsableAndABrowserThatNeverAnswersTimesOut) {
  fake.set_targets(Json::array());
  auto url = ensure_browser(config, options);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "Edge 启动超时，无法连接到 CDP 端口");
  EXPECT_TRUE(log.contains("[Browser Manager] ⚠️ 端口响应为空数组"));
  // Polling sleeps forty times, yet the numbered line is written for the first ten checks alone,
  // which keeps a slow start from flooding the log.
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(log.count("[Browser Manager] 第 " + std::to_string(n) + " 次检查端口..."), 1) << n;
  }
  EXPECT_FALSE(log.contains("第 11 次检查端口"));
  EXPECT_EQ(log.count("[Browser Manager] 等待中... (20/40)"), 1);
  // Together with the line above this shows that progress is logged at round 20 and not again at
  // round 40.
  EXPECT_EQ(log.count("等待中..."), 1);
  // Only our own browser is ended, and the lines say so.
  EXPECT_TRUE(log.contains("[Browser Manager] 第 1 次关闭自动化浏览器进程（true）..."));
  EXPECT_TRUE(log.contains("[Browser Manager] ✅ 自动化浏览器进程已关闭（true）"));
  EXPECT_FALSE(log.contains("所有"));
  // The fake keeps its port open: ten release checks, then the warning.
  EXPECT_EQ(log.count("仍有进程监听"), 10);
  EXPECT_TRUE(log.contains("[Browser Manager] ⚠️ CDP 端口可能仍被占用"));
  EXPECT_TRUE(log.contains("[Browser Manager] ❌ Edge 启动超时（已等待约 25 秒）"));
  // 3 × 2 s (our browser had already gone at once: one attempt), 10 × 0.5 s, 1 s, 5 s, 40 × 0.5 s.
  Millis total{0};
  // The sum is 33,000 ms: 2000 for one end attempt, 10 × 500 for the release checks, 1000 before
  // the launch, 5000 for the start wait and 40 × 500 for polling.
  for (const auto d : clock.sleeps()) total += d;
  EXPECT_EQ(total, Millis(2000 + 5000 + 1000 + 5000 + 20'000));
}

TEST_F(LaunchTest, ACancelDuringTheStartWaitEndsTheCallWithoutAnotherCheck) {
  fake.set_targets(Json::array());
  clock.on_sleep([](Millis d) {
    // 5000 ms identifies the start wait, because the release checks add up to the same time in
    // separate 500 ms sleeps. Changing the schedule so that another step sleeps 5 s would move the
    // cancel.
    if (d == Millis(5000)) browser_automation_cancel();
  });
  const auto before = fake.http_requests().size();
  auto url = ensure_browser(config, options);
  EXPECT_EQ(url.error(), "已取消");
  EXPECT_EQ(fake.http_requests().size(), before + 1);  // only the first port check
  EXPECT_FALSE(log.contains("次检查端口"));

  // The flag is still set, so each entry point refuses at once. check_debug_port has no error to
  // return and answers false instead.
  EXPECT_EQ(ensure_browser(config, options).error(), "已取消");
  EXPECT_FALSE(check_debug_port(config, options));
  EXPECT_EQ(get_page_ws_url(config, options).error(), "已取消");
  EXPECT_EQ(launch_browser(config, options).error(), "已取消");
}

TEST_F(LaunchTest, AnInvalidConfigurationOrAFailedStartIsReported) {
  // Two blanks are reported as an empty path, so validation looks past whitespace and stops the
  // call before any launch.
  config.executable_path = "  ";
  EXPECT_EQ(ensure_browser(config, options).error(), "浏览器可执行文件路径为空");
  EXPECT_TRUE(log.contains("[Browser Manager] ❌ 配置验证失败: 浏览器可执行文件路径为空"));

  // A directory exists but cannot be executed, so the path is not blank and the failure comes from
  // the start itself. Only the prefix is compared, as the rest depends on the system's message.
  const auto folder = home.path() / "not-a-program";
  std::filesystem::create_directory(folder);
  config.executable_path = folder.string();
  auto started = launch_browser(config, options);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().rfind("启动 Edge 失败: ", 0), 0u) << started.error();
}

TEST(FrozenPortLaunchTest, APortThatAcceptsAndNeverAnswersFailsWithinTheReadinessBudget) {
  reset_automation_cancel();
  // Shared with the thread the call runs on, so a call that hangs (the fault) fails the test instead of blocking it.
  struct Run {
    testing::FrozenPort frozen;
    testing::TempFolder home;
    LogLines log;
    BrowserOptions options;
    EdgeConfig config;
    std::promise<Result<std::string>> done;
  };
  auto run = std::make_shared<Run>();
  run->options.log = run->log.sink();
  const auto data = run->home.path().string();
  run->options.env = [data](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_DATA_HOME" || std::string(name) == "HOME") return data;
    return std::nullopt;
  };
  // The real clock, the readiness phase and the request deadline as shipped; the steps before it kept short.
  auto& s = run->options.schedule;
  s.end_pause = Millis(10);
  s.release_checks = 1;
  s.before_launch = Millis(10);
  run->config.executable_path = "/bin/true";
  run->config.user_data_dir = data;
  run->config.debug_port = run->frozen.port();
  run->config.browser_type = BrowserType::chrome;

  const auto began = std::chrono::steady_clock::now();
  auto reply = run->done.get_future();
  // The lambda holds its own shared_ptr, so the port, log and options outlive the test body if the
  // call is still running when an assertion returns early.
  std::thread([run] { run->done.set_value(ensure_browser(run->config, run->options)); }).detach();
  // The first check's 3 s and the 25 s budget; 40 s at most (a bound of this test, stated generously).
  const bool ended = reply.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  // Asks a hanging call to stop. The assertion below then leaves the test before the final reset,
  // so the flag is still set for the detached thread to see.
  if (!ended) browser_automation_cancel();
  ASSERT_TRUE(ended) << "the launch waits out every check's deadline";
  const auto took = std::chrono::steady_clock::now() - began;
  auto url = reply.get();
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), "Edge 启动超时，无法连接到 CDP 端口");
  EXPECT_TRUE(run->log.contains("[Browser Manager] ❌ Edge 启动超时（已等待约 25 秒）"));
  EXPECT_TRUE(run->log.contains("[Browser Manager] 第 1 次检查端口..."));
  // The lower bound is 3 s for the first check plus the 25 s budget, 28 s in all. Ending sooner
  // would mean the port had refused quickly instead of staying silent.
  EXPECT_GE(took, Millis(3000 + 25'000));
  reset_automation_cancel();
}

// The profile name is the last component of user_data_dir, while --user-data-dir takes the
// separate automation folder. The allowed origin repeats the debug port, so 9333 must appear in
// both arguments.
TEST(LaunchArgsTest, TheArgumentsNameOurFolderPortAndOnlyTheLoopbackOrigin) {
  EdgeConfig config;
  config.executable_path = "/usr/bin/chromium";
  config.user_data_dir = "/home/u/.config/chromium/Profile 2";
  config.debug_port = 9333;
  config.window_visible = true;
  EXPECT_EQ(browser_launch_args(config, "/data/chrome-automation", false),
            (std::vector<std::string>{"--user-data-dir=/data/chrome-automation", "--profile-directory=Profile 2",
                                      "--remote-debugging-port=9333", "--remote-allow-origins=http://127.0.0.1:9333",
                                      "--no-first-run", "--no-default-browser-check", "--window-position=100,100",
                                      "--window-size=1920,1080", "about:blank"}));
  config.window_visible = false;
  const auto hidden = browser_launch_args(config, "/d", true);
  // Index 6 is the window position in the full list above, so inserting an argument before it
  // shifts this check. A hidden window is placed at 10000,10000, far from the visible one's
  // 100,100.
  EXPECT_EQ(hidden[6], "--window-position=10000,10000");
  // The hidden window and the true third argument together add two switches, and about:blank still
  // comes last.
  EXPECT_EQ(std::vector<std::string>(hidden.end() - 3, hidden.end()),
            (std::vector<std::string>{"--headless", "--no-sandbox", "about:blank"}));
  for (const auto& a : hidden) EXPECT_NE(a, "--remote-allow-origins=*");

  const auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_DATA_HOME") return "/x";
    return std::nullopt;
  };
  // The type says edge while the path ends in CHROME, and the chrome folder is chosen: the
  // executable path outweighs the type, whatever its letter case.
  config.browser_type = BrowserType::edge;
  config.executable_path = "/opt/Google/CHROME";
  EXPECT_EQ(automation_folder(config, env), "/x/com.lumdra.app/chrome-automation");
  config.executable_path = "/usr/bin/microsoft-edge";
  EXPECT_EQ(automation_folder(config, env), "/x/com.lumdra.app/edge-automation");
}

}  // namespace
}  // namespace lumdra::browser
