// The Weibo command against the scripted DevTools endpoint on a manual clock:
// the two text paths with their fallbacks and exact keys, the sign-in and send
// answers, the picture step, the final check and the cancel points.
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
#include "publish/weibo/weibo_publisher.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

using testing_support::Events;
using testing_support::evaluated;
using testing_support::has;

// Plays the Weibo page behind the scripted endpoint. The handlers set in SetUp answer each page
// script from the flags below at the moment it is evaluated, so a test sets flags, calls run(),
// and then checks the reply, the recorded scripts, the typed keys and the console. A test may call
// run() several times on the same object. Flags and recorded scripts carry over from one run to
// the next unless the test resets them.
class WeiboPublisherTest : public testing_support::FakeEndpointTest {
 public:
  WeiboPublisherTest() : FakeEndpointTest("weibo-test") {}
  void SetUp() override {
    // The page scripts all arrive through this one method. script_step splits each into a step
    // name and a selector, and the step name picks the answer, so renaming a step in the publisher
    // means changing it here as well. The lock is shared with the sleep hook that clears the mark.
    fake.on_method("Runtime.evaluate", [this](const Json& command) {
      const std::string script = command["params"]["expression"];
      const auto [step, selector] = browser::script_step(script);
      std::lock_guard lock(m);
      // Marking and the composer's answer are separate facts: the page counts as marked even when
      // held is false or null.
      if (step == "mark") {
        marked = true;
        mark_scripts.push_back(script);
        return evaluated(command, held);
      }
      if (step == "login") return evaluated(command, login);
      // An object stands for a located composer. Null means there is none and sends the text path
      // to its typing fallback.
      if (step == "locate composer") return evaluated(command, located ? Json::object() : Json(nullptr));
      if (step == "set value") {
        // Recorded before answering, so the script can be inspected even when fills makes the step
        // report failure.
        value_scripts.push_back(script);
        return evaluated(command, fills);
      }
      if (step == "sent") {
        // A protocol error here is a different case from a readable answer of false: the publisher
        // learns nothing about the composer.
        if (sent_fails) return FakeDevtools::error(command, {{"code", -32000}, {"message", "gone"}});
        // The final check gets two facts. An empty composer proves a post only if the mark set
        // before sending is still there, because a reloaded page is empty too.
        return evaluated(command, {{"marked", marked}, {"empty", sent}});
      }
      if (step == "send") return evaluated(command, send);
      // The picture button steps have fixed answers, so what varies in the picture tests is the
      // file input and the paths in the request.
      if (step == "find picture button") return evaluated(command, Json::object());
      if (step == "click picture button" || step == "scroll") return evaluated(command, true);
      // The page: a textarea, an editable box and the plain file input as the test sets them.
      const bool present = (textarea && has(selector, "textarea")) || (editable && has(selector, "contenteditable")) ||
                           (file_input && selector == "input[type='file']");
      // The box has a size even when nothing is present, so found is the value that decides.
      if (step == "centre") {
        return evaluated(command, {{"found", present}, {"x", 10}, {"y", 10}, {"width", 10}, {"height", 10}});
      }
      // Steps not named above end here, including ones added to the publisher later. They get a
      // found object, never a bare boolean or null.
      return evaluated(command, {{"found", present}});
    });
    fake.on_method("DOM.getDocument", [](const Json& c) { return FakeDevtools::reply(c, {{"root", {{"nodeId", 1}}}}); });
    // Node 7 is returned for whatever selector is asked, so absence is modelled through found in
    // the evaluate handler and not here.
    fake.on_method("DOM.querySelector", [](const Json& c) { return FakeDevtools::reply(c, {{"nodeId", 7}}); });
    request.edge_config = config;
    // Two ASCII characters keep the typed expectation down to two inserts.
    request.content = "ab";
  }
  // No site address is passed, so these runs use the default home page, which the navigation check
  // in the first test relies on.
  Result<Json> run() { return post_weibo_with(request, env); }

  WeiboRequest request;
  std::mutex m;
  // Collects over all runs of a test. Clear it before a run whose scripts are to be counted alone.
  std::vector<std::string> value_scripts;
  // True makes the page ask for sign-in. The defaults from here on describe a signed-in page on
  // which a plain text post succeeds.
  bool login = false;
  bool located = true;
  bool fills = true;
  bool textarea = true;
  bool editable = false;
  bool file_input = true;
  bool send = true;
  // Json and not bool, because null is a third answer: no composer was left to look at after
  // sending.
  Json sent = true;
  bool sent_fails = false;
  // The page's own state for the final check: marked before the send, the
  // mark lost on a reload; whether the composer held the text then.
  bool marked = false;
  // Json for the same reason as sent: null stands for a mark step that gave no usable answer.
  Json held = true;
  std::vector<std::string> mark_scripts;
};

// The typing path empties the box with these keys before its first character, so the typed
// expectations start from a copy of this list.
const std::vector<std::string> kClear = {"keyDown a", "keyUp a", "keyDown Backspace", "keyUp Backspace"};

TEST_F(WeiboPublisherTest, TextPathFillsByScriptWithTheEscapedTextAndLink) {
  request.title = "ignored title";
  // Holds the characters that would end or break a script string literal: quote, backslash,
  // newline and carriage return.
  request.content = "say \"hi\" C:\\x\nline2\r";
  request.share_link = "https://pan.example/s/1";
  request.enable_share_link = true;
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"weibo_url":null,"message":"微博发布成功"})");
  ASSERT_EQ(value_scripts.size(), 1u);
  // The raw string shows the text as it stands in the script, with each line break as a backslash
  // and a letter. The content's final \r is kept and the blank line before the link follows it,
  // giving \r\n\n.
  EXPECT_TRUE(has(value_scripts[0], R"(el.value = "say \"hi\" C:\\x\nline2\r\n\n🔗：https://pan.example/s/1";)"));
  // The fill script also sets the value to empty.
  EXPECT_TRUE(has(value_scripts[0], "el.value = '';"));
  EXPECT_FALSE(has(value_scripts[0], "ignored title"));
  EXPECT_TRUE(typed().empty());
  bool navigated = false;
  for (const auto& f : fake.frames_after_enables()) {
    // Each navigation overwrites the result, so the last one has to be the home page.
    if (f["method"] == "Page.navigate") navigated = f["params"]["url"] == "https://weibo.com/";
  }
  EXPECT_TRUE(navigated);
  EXPECT_TRUE(console.contains("[Weibo Publisher] ✅ 通过 JavaScript 填写内容成功"));
  // 5 s, 2 s, 1 s, 1 s, 5 s of fixed waits at least.
  EXPECT_GE(clock.elapsed(), browser::Millis(14000));
}

TEST_F(WeiboPublisherTest, ComposedAndJoinedTexts) {
  struct Case {
    std::optional<std::string> link;
    std::optional<bool> enabled;
    std::string expected;
  };
  // The link is added only when it is not empty and the flag is present and true. A missing flag
  // counts as off: "L" with no flag leaves the text as it was.
  const std::vector<Case> cases = {
      {"", true, "正文"},
      {std::nullopt, true, "正文"},
      {"L", std::nullopt, "正文"},
      {"L", false, "正文"},
      {"L", true, "正文\n\n🔗：L"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_weibo_text("正文", c.link, c.enabled), c.expected);
  // The type names do not affect the result: the unknown "x" is joined like the others. Blank
  // lines go between blocks only, none before the first or after the last.
  EXPECT_EQ(join_weibo_blocks({{"title", "一"}, {"shareLink", "二"}, {"x", "三"}}), "一\n\n二\n\n三");
  EXPECT_EQ(join_weibo_blocks({}), "");
  // Six characters become ten: a and b stay, while the backslash, quote, newline and carriage
  // return each become two. Backslashes added by the escaping must not be escaped again.
  EXPECT_EQ(escape_script_text("a\\\"\n\rb"), "a\\\\\\\"\\n\\rb");
}

TEST_F(WeiboPublisherTest, TextPathFallsBackToTypingWithTheExactKeys) {
  // With no composer located the fill script is never sent, which is why value_scripts stays empty
  // below.
  located = false;
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["message"], "微博发布成功");
  EXPECT_TRUE(value_scripts.empty());
  auto keys = kClear;
  keys.insert(keys.end(), {"insert a", "insert b"});
  EXPECT_EQ(typed(), keys);
  EXPECT_TRUE(console.contains("[Weibo Publisher] ✅ 找到发布输入框: main textarea"));

  // The script fill answering false also falls back.
  located = true;
  fills = false;
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(console.contains("[Weibo Publisher] JavaScript 方法失败，使用备用方法..."));
}

TEST_F(WeiboPublisherTest, BlockPathTypesTheJoinedBlocksFirst) {
  request.content = "unused";
  request.share_link = "L";
  request.enable_share_link = true;
  // Five characters in each block, and a content and link that must both be left out, since the
  // blocks replace the composed text.
  request.content_blocks = std::vector<ContentBlockData>{{"title", "一二三四五"}, {"aiContent", "六七八九十"}, {"resourceList", "甲乙丙丁戊"}};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["message"], "微博发布成功");
  // Counted in characters and not bytes: 3 blocks of 5 plus 2 separators of 2 newlines is 19,
  // where UTF-8 bytes would give 49.
  EXPECT_TRUE(console.contains("[Weibo Publisher] 拼接完成，总长度: 19 字符"));
  EXPECT_TRUE(console.contains("[Weibo Publisher] ✅ 内容输入成功（真实键盘模拟）：main textarea"));
  auto keys = kClear;
  for (const std::string block : {"一二三四五", "六七八九十", "甲乙丙丁戊"}) {
    // The list is longer than kClear once a block has been added, so the separator is skipped for
    // the first block. Each of its two newlines is an insert followed by an Enter press.
    if (keys.size() > kClear.size()) {
      for (int i = 0; i < 2; ++i) keys.insert(keys.end(), {"insert \n", "keyDown Enter", "keyUp Enter"});
    }
    // The characters in these blocks take three UTF-8 bytes each, so steps of three give one
    // insert per character. An ASCII letter in a block would break this split.
    for (std::size_t i = 0; i < block.size(); i += 3) keys.push_back("insert " + block.substr(i, 3));
  }
  EXPECT_EQ(typed(), keys);

  // Only a contenteditable box: the third selector takes the text.
  textarea = false;
  editable = true;
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(console.contains("[Weibo Publisher] ✅ 内容输入成功（真实键盘模拟）：div[role='textbox'][contenteditable='true']"));

  // An empty list takes the text path.
  request.content_blocks = std::vector<ContentBlockData>{};
  textarea = true;
  editable = false;
  // Drops the scripts of earlier runs so that the count below covers this run alone.
  value_scripts.clear();
  ASSERT_TRUE(run().ok());
  ASSERT_EQ(value_scripts.size(), 1u);
  EXPECT_TRUE(has(value_scripts[0], R"(el.value = "unused\n\n🔗：L";)"));
}

TEST_F(WeiboPublisherTest, FailureAnswers) {
  struct Case {
    const char* name;
    std::function<void(WeiboPublisherTest&)> set;
    std::string message;
  };
  // The first four cases stop before the post is sent and name the step that failed. The last
  // three fail at the check after sending, when the outcome is unknown, so they share one answer
  // asking for a look by hand.
  const std::vector<Case> cases = {
      {"sign-in", [](auto& t) { t.login = true; }, "请在浏览器中登录微博账号"},
      {"no composer", [](auto& t) { t.located = false; t.textarea = false; },
       R"(填写内容失败: InvalidResponse("未找到发布输入框"))"},
      {"no paste target",
       [](auto& t) {
         // Takes the block path with no box to type into and a script fill that reports failure,
         // so both ways of entering the text are closed.
         t.request.content_blocks = std::vector<ContentBlockData>{{"t", "x"}};
         t.textarea = false;
         t.fills = false;
       },
       R"(剪贴板粘贴失败: ProtocolError("无法通过剪贴板粘贴内容"))"},
      {"no send button", [](auto& t) { t.send = false; }, R"(发送失败: InvalidResponse("未找到发送按钮或按钮不可用"))"},
      {"composer kept the text", [](auto& t) { t.sent = false; }, "微博发布可能失败，请手动检查"},
      {"final check unreadable", [](auto& t) { t.sent_fails = true; }, "微博发布可能失败，请手动检查"},
      {"no composer after sending", [](auto& t) { t.sent = nullptr; }, "微博发布可能失败，请手动检查"},
  };
  for (const auto& c : cases) {
    // Undoes what the previous case set. The blocks are reset as well, or the cases after "no
    // paste target" would take the block path.
    login = false, located = true, fills = true, textarea = true, send = true, sent = true, sent_fails = false;
    request.content_blocks.reset();
    c.set(*this);
    auto reply = run();
    // Trouble on the page is an ordinary reply with success false. An error result is kept for
    // runs that are rejected, as in StopsAndDevtoolsFailures.
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value()["success"], false) << c.name;
    EXPECT_EQ(reply.value()["weibo_url"], nullptr) << c.name;
    EXPECT_EQ(reply.value()["message"], c.message) << c.name;
  }
}

TEST_F(WeiboPublisherTest, AnEmptyComposerCountsOnlyOnTheSamePageThatHeldTheText) {
  request.content = "第一行 \"引号\"\n第二行";
  struct Case {
    const char* name;
    bool reload_after_send;
    Json held;
    bool success;
  };
  // The composer reads as empty after sending in all four cases, because sent stays true. The mark
  // and the held answer alone make the difference.
  const std::vector<Case> cases = {
      {"sent", false, true, true},
      {"reloaded during the wait after sending", true, true, false},
      {"the composer did not hold the text", false, false, false},
      {"no answer before sending", false, nullptr, false},
  };
  for (const auto& c : cases) {
    held = c.held;
    bool sending = false;
    // Waits are told apart by length. The first 5 s wait only sets sending, and the second, after
    // the send, clears the mark. The final check then sees an empty composer without a mark and
    // must not report success. The hook refers to this pass's locals, so it is set again for each
    // case.
    clock.on_sleep([&](browser::Millis d) {
      if (d != browser::Millis(5000)) return;
      std::lock_guard lock(m);
      if (sending && c.reload_after_send) marked = false;  // a fresh page: empty composer, no mark
      sending = true;                                       // the first 5 s is after navigation
    });
    mark_scripts.clear();
    auto reply = run();
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value()["success"], c.success) << c.name;
    EXPECT_EQ(reply.value()["message"], c.success ? "微博发布成功" : "微博发布可能失败，请手动检查") << c.name;
    ASSERT_EQ(mark_scripts.size(), 1u) << c.name;
    // The text being compared goes into the mark script escaped in the same way as in the fill
    // script.
    EXPECT_TRUE(has(mark_scripts[0], R"(squeeze("第一行 \"引号\"\n第二行"))")) << c.name;
  }
}

TEST_F(WeiboPublisherTest, SignInPageTypesNothing) {
  login = true;
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(value_scripts.empty());
  EXPECT_TRUE(frames_of("Input.insertText").empty());
  EXPECT_TRUE(frames_of("Input.dispatchKeyEvent").empty());
  EXPECT_TRUE(console.contains("[Weibo Publisher] ⚠️ 需要登录微博账号，请在浏览器中完成登录"));
}

TEST_F(WeiboPublisherTest, PicturesGoToTheFileInputAndADroppedOneIsNamed) {
  const auto path = profile_root.path() / "weibo-pic.png";
  // The content need not be a real picture, as the endpoint only receives the path. The temporary
  // stream closes at the end of the statement, so the file is complete before the run.
  std::ofstream(path) << "png";
  request.images = {"missing/nowhere.png", path.string()};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["success"], true);
  EXPECT_EQ(reply.value()["message"], "微博发布成功，但图片文件不存在，已跳过: missing/nowhere.png");
  EXPECT_EQ(events.all().front(), "WARN ⚠️ 图片文件不存在，跳过图片上传: missing/nowhere.png");
  Json files;
  for (const auto& f : fake.frames_after_enables()) {
    if (f["method"] == "DOM.setFileInputFiles") files = f["params"]["files"];
  }
  EXPECT_EQ(files, Json::array({std::filesystem::canonical(path).string()}));
  EXPECT_TRUE(console.contains("[Weibo Publisher] ✅ 找到文件上传输入框: input[type='file']"));

  // No file input: the post still goes out and says what it lacks.
  file_input = false;
  request.images = {path.string()};
  reply = run();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["success"], true);
  // The same failure is worded twice: readable text in the reply, and the error's debug form on
  // the console.
  EXPECT_EQ(reply.value()["message"], "微博发布成功，但图片未能上传（无效响应: 未找到文件上传输入框），微博不含图片");
  EXPECT_TRUE(console.contains(R"([Weibo Publisher] ⚠️ 图片上传失败: InvalidResponse("未找到文件上传输入框")，继续发布)"));
  std::filesystem::remove(path);

  // Only unresolved paths: no picture step at all.
  const int steps = console.count("[Weibo Publisher] 开始上传图片...");
  request.images = {"missing/only.png"};
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(console.count("[Weibo Publisher] 开始上传图片..."), steps);
}

TEST_F(WeiboPublisherTest, AMissingAbsolutePictureIsNamedAndNeverSent) {
  const auto path = profile_root.path() / "weibo-kept.png";
  std::ofstream(path) << "png";
  const std::string missing = "/nonexistent/lumdra-weibo-gone.png";
  request.images = {missing, path.string()};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["success"], true);
  EXPECT_EQ(reply.value()["message"], "微博发布成功，但图片文件不存在，已跳过: " + missing);
  EXPECT_EQ(events.all().front(), "WARN ⚠️ 图片文件不存在，跳过图片上传: " + missing);
  Json files;
  for (const auto& f : fake.frames_after_enables()) {
    if (f["method"] == "DOM.setFileInputFiles") files = f["params"]["files"];
  }
  // The missing path is dropped from the list while the one that exists is still uploaded.
  EXPECT_EQ(files, Json::array({path.string()}));
  std::filesystem::remove(path);
}

TEST_F(WeiboPublisherTest, StopsAndDevtoolsFailures) {
  // A stop during the wait after navigation reaches the sign-in check: rejected.
  clock.on_sleep([](browser::Millis d) {
    if (d == browser::Millis(5000)) browser::browser_automation_cancel();
  });
  auto reply = run();
  ASSERT_FALSE(reply.ok());
  // Nothing has been entered yet, so this stop rejects the command and logs an error. The later
  // stops come back as replies.
  EXPECT_EQ(reply.error(), "发布微博失败: 协议错误: 已取消");
  EXPECT_EQ(events.all().back(), "ERROR 发布微博失败: 协议错误: 已取消");

  // A stop during the picture upload fails the send step.
  const auto path = profile_root.path() / "weibo-stop.png";
  std::ofstream(path) << "png";
  request.images = {path.string()};
  clock.on_sleep([](browser::Millis d) {
    // The 3 s wait belongs to the picture step, so the run needs a picture to reach it. The stop
    // from the first run must not carry over, or this run would be rejected too.
    if (d == browser::Millis(3000)) browser::browser_automation_cancel();
  });
  reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":false,"weibo_url":null,"message":"已取消"})");
  std::filesystem::remove(path);

  // A stop after pressing send is never reported as posted, nor as a plain cancel.
  request.images.clear();
  bool sending = false;
  clock.on_sleep([&](browser::Millis d) {
    // This test has to come before the one that sets sending. In the other order the first 5 s
    // wait would already cancel, before the send.
    if (d == browser::Millis(5000) && sending) browser::browser_automation_cancel();
    if (d == browser::Millis(5000)) sending = true;  // the first 5 s is after navigation
  });
  reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["success"], false);
  EXPECT_EQ(reply.value()["message"], kStoppedAfterClick);

  // A failed navigation.
  clock.on_sleep([](browser::Millis) {});
  // The handler stays replaced from here on, so this has to be the last run of the test.
  fake.on_method("Page.navigate", [](const Json& c) { return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}}); });
  reply = run();
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("发布微博失败: 协议错误: CDP 错误: ")) << reply.error();
  EXPECT_EQ(events.all().back(), "ERROR " + reply.error());
}

}  // namespace
}  // namespace lumdra::publish
