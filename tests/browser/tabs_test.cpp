// Tab endpoints, the remembered tab, the stop commands and the automation
// log event, against the fake DevTools endpoint.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "common/fake_mediator.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/dead_proxy.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"
#include "publish/twitter/twitter_cancel.hpp"

namespace lumdra::browser {
namespace {

using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

// Checks the tab calls by comparing the requests the fake received with the values and errors
// returned. Opening a tab lists the targets, asks for a new one and, if the reply is not JSON,
// lists again and looks for an entry that was not there before. The remembered tab and the two
// cancel flags live outside the fixture for the whole process, so they are cleared before and
// after each fixture test. The log event test stands apart and needs neither endpoint nor fixture.
class TabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_automation_cancel();
    publish::reset_twitter_cancel();
    clear_active_tab();
    options.clock = &clock;
    options.log = log.sink();
  }
  void TearDown() override {
    reset_automation_cancel();
    publish::reset_twitter_cancel();
    clear_active_tab();
  }

  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : fake.http_requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  FakeDevtools fake;
  ManualClock clock;
  LogLines log;
  TabOptions options;
};

// The list is fetched before the new tab is requested, because the fallback needs to know which
// ids existed earlier.
TEST_F(TabsTest, OpeningATabPutsTheEncodedAddressAndAnswersItsIdAndSocket) {
  auto tab = open_tab(fake.port(), "about:blank", options);
  ASSERT_TRUE(tab.ok()) << tab.error();
  EXPECT_EQ(tab->id, "NEW1");
  EXPECT_EQ(tab->ws_url, fake.ws_url("NEW1"));
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /json", "PUT /json/new?about%3Ablank"}));
  // Escaping works on UTF-8 bytes, so 中 becomes the three escapes %E4%B8%AD, while letters and
  // dots stay as they are.
  EXPECT_EQ(encode_tab_url("https://a.b/c?d=中"), "https%3A%2F%2Fa.b%2Fc%3Fd%3D%E4%B8%AD");
}

// The body decides, not the status: 200 with Created falls back just as 500 with oops does. In
// those cases the first list holds OLD and the second OLD, NOSOCKET and FRESH; OLD is known,
// NOSOCKET has no socket address, so FRESH is returned.
TEST_F(TabsTest, ANewTabReplyThatIsNotJsonFallsBackToTheListDifference) {
  struct Case {
    int status;
    std::string body;
    bool first_list_fails;
  };
  const Case cases[] = {{500, "oops", false}, {200, "Created", false}, {200, "<html>", true}};
  for (const auto& c : cases) {
    fake.set_targets(Json::array({fake.page_entry("OLD", "about:blank")}));
    // Counts the list calls of this case, so that only the first can be made to fail. The handlers
    // refer to it and to c, and are registered anew on each pass.
    int lists = 0;
    fake.on_http("GET", "/json", [&](const FakeDevtools::HttpRequest&) {
      ++lists;
      if (lists == 1 && c.first_list_fails) return FakeDevtools::HttpReply{500, "down", "text/plain"};
      return FakeDevtools::HttpReply{200, fake.targets().dump()};
    });
    fake.on_http("PUT", "/json/new", [&](const FakeDevtools::HttpRequest&) {
      auto list = fake.targets();
      list.push_back({{"id", "NOSOCKET"}, {"type", "page"}, {"url", "about:blank"}});
      // The type is other, so the fallback must accept a new entry by its id and socket address
      // without requiring a page.
      list.push_back(fake.page_entry("FRESH", "about:blank", "other"));
      fake.set_targets(list);
      return FakeDevtools::HttpReply{c.status, c.body, "text/plain"};
    });
    const auto pauses = clock.sleeps().size();
    auto tab = open_tab(fake.port(), "about:blank", options);
    ASSERT_TRUE(tab.ok()) << tab.error();
    // With the first list gone every entry counts as new: OLD comes first.
    EXPECT_EQ(tab->id, c.first_list_fails ? "OLD" : "FRESH");
    EXPECT_TRUE(log.contains("[Browser Automation] /json/new 返回非 JSON，回退到列表 diff。HTTP " + std::to_string(c.status) +
                             " body=" + c.body + " "));
    // One 200 ms pause gives the browser time to show the new tab before the second list; the
    // count is relative because the clock keeps the sleeps of earlier cases.
    EXPECT_EQ(clock.sleeps().size(), pauses + 1);
    EXPECT_EQ(clock.sleeps().back(), Millis(200));
  }
}

TEST_F(TabsTest, NewTabFailuresAreReportedWithoutFallingBackWhenTheReplyIsJson) {
  fake.on_http("PUT", "/json/new", [](const FakeDevtools::HttpRequest&) {
    // A JSON reply is taken as the final answer even when a field is missing. The error quotes the
    // body, and guessing from the list is not tried.
    return FakeDevtools::HttpReply{200, R"({"webSocketDebuggerUrl":"ws://x"})"};
  });
  EXPECT_EQ(open_tab(fake.port(), "about:blank", options).error(), R"(新标签页响应缺少 id: {"webSocketDebuggerUrl":"ws://x"})");
  fake.on_http("PUT", "/json/new", [](const FakeDevtools::HttpRequest&) { return FakeDevtools::HttpReply{200, R"({"id":"T"})"}; });
  EXPECT_EQ(open_tab(fake.port(), "about:blank", options).error(), R"(新标签页响应缺少 webSocketDebuggerUrl: {"id":"T"})");
  EXPECT_EQ(fake.http_requests().size(), 4u);  // list + new, twice: no second list

  // This handler adds no target, so both lists are the same and the difference is empty; the error
  // then carries the status and body of the failed request.
  fake.on_http("PUT", "/json/new", [](const FakeDevtools::HttpRequest&) { return FakeDevtools::HttpReply{404, "no", "text/plain"}; });
  EXPECT_EQ(open_tab(fake.port(), "about:blank", options).error(),
            "创建新标签页失败: /json/new 返回非 JSON 且无法在 /json 列表中定位新 tab。HTTP 404 body=no");
  // Nothing listens on this port, so the first list fails too. That failure is tolerated, and the
  // error returned is the one for creating the tab.
  EXPECT_EQ(open_tab(testing::free_loopback_port(), "about:blank", options).error().rfind("创建新标签页失败: ", 0), 0u);
}

TEST_F(TabsTest, ListingFailuresCarryTheStatusAndTheBodysStart) {
  const std::string long_body(400, 'b');
  fake.on_http("GET", "/json", [&](const FakeDevtools::HttpRequest&) { return FakeDevtools::HttpReply{503, long_body, "text/plain"}; });
  // The body has 400 characters and the message keeps the first 300, which bounds the length of
  // errors and log lines.
  EXPECT_EQ(list_tabs(fake.port()).error(), "获取 CDP 页面列表失败: HTTP 503 body=" + std::string(300, 'b'));
  // An object is valid JSON but not a list, and is reported as a parse failure instead of as zero
  // tabs.
  fake.on_http("GET", "/json", [](const FakeDevtools::HttpRequest&) { return FakeDevtools::HttpReply{200, "{}"}; });
  EXPECT_EQ(list_tabs(fake.port()).error().rfind("解析 CDP 页面列表失败: ", 0), 0u);
  EXPECT_EQ(list_tabs(testing::free_loopback_port()).error().rfind("获取 CDP 页面列表失败: ", 0), 0u);
}

TEST_F(TabsTest, TheEndpointIsReachedDirectlyWhateverProxyTheEnvironmentNames) {
  // Must stay in scope for the whole test, as the proxy settings are meant to cover listing,
  // opening and closing alike.
  const testing::DeadProxyEnvironment proxy;
  auto tabs = list_tabs(fake.port());
  ASSERT_TRUE(tabs.ok()) << tabs.error();
  EXPECT_EQ(tabs->size(), 1u);
  auto tab = open_tab(fake.port(), "about:blank", options);
  ASSERT_TRUE(tab.ok()) << tab.error();
  EXPECT_TRUE(close_tab(fake.port(), tab->id).ok());
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /json", "GET /json", "PUT /json/new?about%3Ablank",
                                                  "GET /json/close/" + tab->id}));
}

TEST_F(TabsTest, TheRememberedTabIsClosedOnceAndForgotten) {
  close_active_tab();
  EXPECT_TRUE(fake.http_requests().empty());

  set_active_tab("A", fake.port());
  // There is one slot, so PAGE1 replaces A, and A is never closed by the call below.
  set_active_tab("PAGE1", fake.port());
  EXPECT_EQ(get_active_tab(), (ActiveTab{"PAGE1", fake.port()}));
  close_active_tab();
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /json/close/PAGE1"}));
  EXPECT_FALSE(get_active_tab());
  EXPECT_TRUE(fake.targets().empty());

  // The close request cannot connect, but the tab is forgotten all the same, so a dead browser
  // does not leave a stale entry for later stops.
  set_active_tab("GONE", testing::free_loopback_port());
  close_active_tab();
  EXPECT_FALSE(get_active_tab());

  // Called directly, close_tab reports the refusal with its status, so a caller can tell a missing
  // tab from a closed one.
  EXPECT_TRUE(close_tab(fake.port(), "NOPE").error().rfind("关闭标签页失败: HTTP 404", 0) == 0);
}

TEST_F(TabsTest, StopCommandsSetTheirFlagsAndCloseTheRememberedTab) {
  browser_automation_cancel();
  EXPECT_TRUE(automation_cancelled());
  EXPECT_FALSE(publish::twitter_cancelled());
  EXPECT_EQ(check_automation_cancel().error(), CdpError::cancelled());
  reset_automation_cancel();
  EXPECT_TRUE(check_automation_cancel().ok());

  set_active_tab("PAGE1", fake.port());
  // The tab must still be remembered afterwards, since the stop below has to find and close it.
  browser_automation_cancel();  // closes nothing
  EXPECT_TRUE(fake.http_requests().empty());
  browser_automation_stop();
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /json/close/PAGE1"}));
  EXPECT_FALSE(publish::twitter_cancelled());

  reset_automation_cancel();
  // PAGE1 is gone after the stop, so the fake needs another target for the next close to succeed.
  fake.set_targets(Json::array({fake.page_entry("T2", "about:blank")}));
  set_active_tab("T2", fake.port());
  publish::twitter_cancel_publish();
  EXPECT_TRUE(publish::twitter_cancelled());
  EXPECT_TRUE(automation_cancelled());
  EXPECT_EQ(requests().back(), "GET /json/close/T2");
  EXPECT_FALSE(get_active_tab());

  browser_automation_stop();  // nothing remembered: no request
  // The two requests are the closes of PAGE1 and T2; neither the cancel nor the last stop added
  // one.
  EXPECT_EQ(fake.http_requests().size(), 2u);
}

TEST(AutomationLogTest, TheEventCarriesLevelMessageAndAUtcTimestamp) {
  testing::FakeMediator mediator;
  emit_automation_log(&mediator, "WARN", "x");
  const auto events = mediator.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "twitter-log");
  const auto payload = Json::parse(events[0].payload);
  EXPECT_EQ(payload.size(), 3u);
  EXPECT_EQ(payload["level"], "WARN");
  EXPECT_EQ(payload["message"], "x");
  const std::string stamp = payload["timestamp"];
  // The fraction is optional because a stamp may fall on a whole second; otherwise it has 3, 6 or
  // 9 digits.
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)"))) << stamp;

  using namespace std::chrono;
  const system_clock::time_point base{seconds(1'700'000'000)};
  // The shortest of those widths that loses nothing is used: 120 ms gives .120, 5 µs gives .000005
  // and 7 ns needs all nine digits.
  EXPECT_EQ(rfc3339_utc(base), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(120)), "2023-11-14T22:13:20.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(5)), "2023-11-14T22:13:20.000005+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(7)), "2023-11-14T22:13:20.000000007+00:00");

  ::testing::internal::CaptureStdout();
  // With no mediator to carry the event, the message goes to standard output as level and text,
  // without a timestamp.
  emit_automation_log(nullptr, "WARN", "x");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[WARN] x\n");
}

}  // namespace
}  // namespace lumdra::browser
