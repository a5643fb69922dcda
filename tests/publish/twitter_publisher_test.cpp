// The Twitter command against the scripted DevTools endpoint on a manual
// clock: the frame's failures, the composed text and the exact keys typed,
// the answers, the media fallback and the cancel points.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_ops.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"
#include "publish/twitter/twitter_cancel.hpp"
#include "publish/twitter/twitter_publisher.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

using testing_support::Events;
using testing_support::evaluated;
using testing_support::has;

// Plays the tweet page. The handler answers each script by its step name, and for element lookups
// by the selector too, from the few fields a test sets. What was typed and sent is read back
// through typed() and the recorded frames.
class TwitterPublisherTest : public testing_support::FakeEndpointTest {
 protected:
  TwitterPublisherTest() : FakeEndpointTest("twitter-test") {}
  void SetUp() override {
    fake.on_method("Runtime.evaluate", [this](const Json& command) {
      const auto [step, selector] = browser::script_step(command["params"]["expression"].get<std::string>());
      std::lock_guard lock(m);
      if (step == "page address") return evaluated(command, href);
      if (step == "composer emptied") {
        if (final_fails) return FakeDevtools::error(command, {{"code", -32000}, {"message", "gone"}});
        return evaluated(command, final_empty);
      }
      if (step == "composer shown") return evaluated(command, composer);
      // Searching for a button by script finds nothing here. The page offers its publish button
      // through the selector tweetButtonInline below.
      if (step == "find button" || step == "click button") return evaluated(command, nullptr);
      if (step == "enabled" || step == "scroll" || step == "media preview") return evaluated(command, true);
      // The page: the composer and the file input as the test sets them, the inline publish button.
      const bool present = (composer && has(selector, "tweetTextarea_0")) || has(selector, "tweetButtonInline") ||
                           (file_input && has(selector, "fileInput"));
      if (step == "centre") {
        // The centre lookup and the plain lookup below share the same value, so an element cannot
        // exist for one and be absent for the other.
        return evaluated(command, {{"found", present}, {"x", 10}, {"y", 10}, {"width", 10}, {"height", 10}});
      }
      return evaluated(command, {{"found", present}});
    });
    request.edge_config = config;
    request.text = "abc";
  }
  // No site address is passed, so the built-in home page is used. Nothing is cleared between runs
  // either: frames, events and console lines add up within a test.
  Result<Json> run() { return post_tweet_with(request, env); }

  TweetRequest request;
  std::mutex m;
  // Address of the open tab. A blank tab makes the run navigate; a tab already on the site does
  // not.
  std::string href = "about:blank";
  bool composer = true;
  bool file_input = true;
  // Whether the composer is empty at the final check. An emptied composer counts as a published
  // tweet, text left in it as a failure.
  bool final_empty = true;
  bool final_fails = false;
};

TEST_F(TwitterPublisherTest, PublishesTitleAndTextWithTheExactKeys) {
  request.title = "T";
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"tweet_url":null,"message":"推文发布成功","final_text":null})");
  // The a key and Backspace come before any text, then the characters go in one by one. The line
  // break takes an inserted "\n" followed by a press of Enter.
  const std::vector<std::string> keys = {"keyDown a", "keyUp a", "keyDown Backspace", "keyUp Backspace", "insert T",
                                         "insert \n", "keyDown Enter", "keyUp Enter", "insert a", "insert b", "insert c"};
  EXPECT_EQ(typed(), keys);
  // The blank tab navigates to the home page; the tab is remembered.
  bool navigated = false;
  for (const auto& f : fake.frames_after_enables()) {
    if (f["method"] == "Page.navigate") navigated = f["params"]["url"] == "https://twitter.com/home";
  }
  EXPECT_TRUE(navigated);
  EXPECT_TRUE(browser::get_active_tab().has_value());
  const auto lines = events.all();
  // The number of log entries is fixed, but only two of them are compared by text.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "INFO [Twitter Command] 收到发布推文请求");
  EXPECT_EQ(lines[2], "INFO 收到的分享链接: None");
  // Title, line break and text together: "T\nabc" has five characters.
  EXPECT_TRUE(console.contains("[Twitter Publisher] 文案长度: 5"));
}

TEST_F(TwitterPublisherTest, ComposedText) {
  struct Case {
    std::optional<std::string> title;
    std::string text;
    std::optional<std::vector<ContentBlockData>> blocks;
    std::string expected;
  };
  // Without blocks the title goes on its own line before the text, unless it is blank or the text
  // already has it. Once blocks are given, the title is added only if one of them is a title
  // block. The parts are joined untrimmed, as the last row shows.
  const std::vector<Case> cases = {
      {"  ", "abc", std::nullopt, "abc"},
      {"T", "abc", std::nullopt, "T\nabc"},
      {std::nullopt, "abc", std::nullopt, "abc"},
      {"T", "T\nabc", std::nullopt, "T\nabc"},  // already there: once only
      {"T", "abc", std::vector<ContentBlockData>{{"aiContent", "abc"}}, "abc"},  // title block switched off
      {"T", "abc", std::vector<ContentBlockData>{{"title", "T"}, {"aiContent", "abc"}}, "T\nabc"},
      {" T ", " abc", std::nullopt, " T \n abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_tweet_text(c.title, c.text, c.blocks), c.expected) << c.text;
}

TEST_F(TwitterPublisherTest, AnUnreadableFinalCheckIsNeverSuccess) {
  // A protocol error at the final check leaves the outcome unknown, which must be answered like a
  // failure and not like a success.
  final_fails = true;
  auto reply = run();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["success"], false);
  EXPECT_EQ(reply.value()["message"], "推文发布可能失败，请手动检查");
  final_fails = false;
  // Now the check can be read and says that text is left in the composer; the answer is the same.
  final_empty = false;
  reply = run();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["success"], false);
  EXPECT_EQ(reply.value()["message"], "推文发布可能失败，请手动检查");
}

TEST_F(TwitterPublisherTest, ASiteTabSkipsNavigation) {
  // The x.com address counts as the site too, although the built-in home page is on twitter.com.
  href = "https://x.com/home";
  ASSERT_TRUE(run().ok());
  for (const auto& f : fake.frames_after_enables()) EXPECT_NE(f["method"], "Page.navigate");
  EXPECT_TRUE(console.contains("[Twitter Publisher] ✅ 当前已在 Twitter 页面: https://x.com/home"));
}

TEST_F(TwitterPublisherTest, NoComposerAnswersNotFound) {
  // The page never shows the composer, so the run uses up its wait and answers not found instead
  // of rejecting.
  composer = false;
  auto reply = run();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value().dump(), R"({"success":false,"tweet_url":null,"message":"无法找到发推输入框","final_text":null})");
  // Thirty tries give five progress lines, so the console is not filled by each try.
  EXPECT_EQ(console.count("[Twitter Publisher] 等待输入框出现... ("), 5);
  EXPECT_TRUE(console.contains("[Twitter Publisher] 等待输入框出现... (25/30)"));
}

TEST_F(TwitterPublisherTest, ADroppedPictureIsNamed) {
  request.media_files = {"/nonexistent/a.png"};
  auto reply = run();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["success"], true);
  // The tweet goes out without its picture, and the message gives the reason, so that success does
  // not hide the loss.
  EXPECT_EQ(reply.value()["message"], "推文发布成功，但图片未能上传（无效响应: 没有有效的媒体文件），推文不含图片");
  // The path still does not exist, yet the reason is now the file input. The input is therefore
  // looked for before the files are checked.
  file_input = false;
  reply = run();
  EXPECT_EQ(reply.value()["message"], "推文发布成功，但图片未能上传（无效响应: 未找到文件输入元素），推文不含图片");
}

TEST_F(TwitterPublisherTest, AnExistingPictureGoesToTheFileInput) {
  const auto path = profile_root.path() / "tweet-pic.png";
  std::ofstream(path) << "png";
  // The missing path is dropped from the list and the existing one still goes up; the message then
  // says nothing of the dropped one.
  request.media_files = {"/nonexistent/b.png", path.string()};
  // Files are set on a DOM node, so the run needs a document root and a node id for the input.
  // Both ids are arbitrary here.
  fake.on_method("DOM.getDocument", [](const Json& c) { return FakeDevtools::reply(c, {{"root", {{"nodeId", 1}}}}); });
  fake.on_method("DOM.querySelector", [](const Json& c) { return FakeDevtools::reply(c, {{"nodeId", 7}}); });
  auto reply = run();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["message"], "推文发布成功");
  Json files;
  for (const auto& f : fake.frames_after_enables()) {
    if (f["method"] == "DOM.setFileInputFiles") files = f["params"]["files"];
  }
  EXPECT_EQ(files, Json::array({path.string()}));
  std::filesystem::remove(path);
}

TEST_F(TwitterPublisherTest, AStopDuringTheComposerWaitAnswersCancelled) {
  clock.on_sleep([this](browser::Millis d) {
    // The stop is tied to a 500 ms sleep after the waiting line was printed, so that it cannot
    // come in an earlier step.
    if (d == browser::Millis(500) && console.contains("[Twitter Publisher] 等待输入框出现...")) {
      publish::twitter_cancel_publish();
    }
  });
  composer = false;
  auto reply = run();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["success"], false);
  // A stop must be told apart from a composer that never came, although the composer is absent in
  // this run as well.
  EXPECT_EQ(reply.value()["message"], "已取消");
}

// Breaks the run while typing or after the publish click. Each cause needs its own message,
// because only after the click may the tweet already be out.
TEST_F(TwitterPublisherTest, AStopOrALostBrowserAnswersWhatHappened) {
  struct Case {
    const char* name;
    bool close;          // the browser goes away while typing; else a stop comes
    bool after_click;    // the stop comes during the wait after the publish click
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stop while typing", false, false, "已取消"},
      {"browser gone while typing", true, false, std::string(kBrowserClosed)},
      {"stop after the click", false, true, std::string(kStoppedAfterClick)},
  };
  for (const auto& c : cases) {
    int inserted = 0;
    fake.on_method("Input.insertText", [&](const Json& command) {
      // The second insert is the trigger, so one character is already in the composer when it
      // happens. The case after the click lets each insert through.
      if (++inserted != 2 || c.after_click) return FakeDevtools::reply(command);
      if (c.close) return FakeDevtools::close();
      browser::browser_automation_cancel();
      // The insert itself still succeeds; the run has to notice the stop by itself before it goes
      // on.
      return FakeDevtools::reply(command);
    });
    clock.on_sleep([&](browser::Millis d) {
      // Both the length and the console line are checked, because another wait could also last
      // 3000 ms.
      if (c.after_click && d == browser::Millis(3000) && console.contains("[Twitter Publisher] 等待发布完成（3秒）...")) {
        browser::browser_automation_cancel();
      }
    });
    const auto began = clock.now();
    auto reply = run();
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value()["success"], false) << c.name;
    EXPECT_EQ(reply.value()["message"], c.message) << c.name;
    // No waiting out the other composers' selectors.
    if (!c.after_click) {
      // Measured on the manual clock. Trying further composer selectors after the stop or the lost
      // browser would use up more of this time.
      EXPECT_LT(clock.now() - began, std::chrono::seconds(15)) << c.name;
    }
    // Takes back the stop, so that the next case starts without one.
    browser::reset_automation_cancel();
  }
}

TEST_F(TwitterPublisherTest, FrameFailures) {
  // A missing executable with no installed browser to fall back on.
  request.edge_config->executable_path = "/nonexistent/browser";
  auto reply = run();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "配置验证失败: 浏览器可执行文件路径为空");
  EXPECT_EQ(events.all().back(), "ERROR 配置验证失败: 浏览器可执行文件路径为空");
  // The configuration is checked before the browser is contacted, so the endpoint has not received
  // a single frame.
  EXPECT_TRUE(fake.frames().empty());

  // Restores the working configuration, so that the second failure comes from navigation alone.
  request.edge_config = config;
  fake.on_method("Page.navigate", [](const Json& c) { return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}}); });
  reply = run();
  ASSERT_FALSE(reply.ok());
  // Unlike a composer that is not found, a failed navigation rejects the command. The prefix is
  // compared here, and the log must hold the full text.
  EXPECT_TRUE(reply.error().starts_with("发布推文失败: 协议错误: CDP 错误: ")) << reply.error();
  EXPECT_EQ(events.all().back(), "ERROR " + reply.error());
}

}  // namespace
}  // namespace lumdra::publish
