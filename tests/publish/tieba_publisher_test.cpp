// The Tieba command against the scripted DevTools endpoint on a manual clock:
// the forum address, the body built from content and blocks, the layout,
// sign-in and composer branches with their fallbacks, the exact Ctrl+Enter
// key events, the send buttons and the check after them, the picture step,
// and where a stop ends the run.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "browser/automation_control.hpp"
#include "browser/page_ops.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"
#include "publish/support/publisher_test_support.hpp"
#include "publish/tieba/tieba_publisher.hpp"

namespace lumdra::publish {
namespace {

using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

using testing_support::Events;
using testing_support::evaluated;
using testing_support::has;

// Which page script an expression is, by the step it names.
std::string kind_of(const std::string& script) {
  // The keys are step names that the publisher writes into its page scripts, the values the short
  // names this fixture uses in scripts, answers, failing and arm_on. A renamed step in the
  // publisher would end up as "other" here.
  static const std::map<std::string, std::string> kinds = {
      {"paste picture", "paste"},  {"picture check", "picture_check"}, {"layout", "layout"},
      {"switch layout", "switch"}, {"switch check", "switch_check"},   {"sign-in", "signin"},
      {"open composer", "composer"}, {"send button", "send_button"},    {"sent", "sent"},
      {"focus editor", "focus"},   {"new title", "new_title"},         {"old title", "old_title"},
      {"new body", "new_body"},    {"old body", "old_body"},
  };
  const auto [step, selector] = browser::script_step(script);
  if (const auto kind = kinds.find(step); kind != kinds.end()) return kind->second;
  // The "centre" step serves more than one element, so the selector has to tell the old send
  // button apart. A centre lookup for another element stays "other".
  if (step == "centre" && has(selector, "poster_submit")) return "old_button";
  return "other";
}

// Plays the forum page for one publisher. SetUp installs handlers that sort each incoming script
// by kind, record it and answer from the fields below. A test changes those fields, calls run(),
// then reads scripts, navigated, keys and pauses. The handlers and the accessors take m around the
// shared state.
class TiebaPublisherTest : public testing_support::FakeEndpointTest {
 public:
  TiebaPublisherTest() : FakeEndpointTest("tieba-test") {}
  void SetUp() override {
    // The order matters: a script is recorded first, then may arm a stop, and is then failed or
    // answered. A script that fails is therefore still counted by seen() and only().
    fake.on_method("Runtime.evaluate", [this](const Json& command) {
      const std::string script = command["params"]["expression"];
      const std::string kind = kind_of(script);
      std::lock_guard lock(m);
      scripts[kind].push_back(script);
      // Arming does not cancel yet. The step still gets its reply, and the stop comes with the
      // next sleep, which places it in the wait after that step.
      if (kind == arm_on) armed = true;
      if (failing.contains(kind)) return FakeDevtools::error(command, {{"code", -32000}, {"message", "gone"}});
      if (kind == "sent") {
        const Json answer = sent.front();
        // The last answer stays in the queue and repeats. {false, true} means unseen at the first
        // check and seen from then on, while {false} means never seen. The queue must hold at
        // least one entry, since front() is read without a check.
        if (sent.size() > 1) sent.pop_front();
        // The string "fail" turns one check in the sequence into a protocol error; listing "sent"
        // in failing would fail them all.
        if (answer == "fail") return FakeDevtools::error(command, {{"code", -32000}, {"message", "gone"}});
        return evaluated(command, answer);
      }
      if (kind == "old_button") {
        return evaluated(command, {{"found", old_button}, {"x", 5}, {"y", 5}, {"width", 10}, {"height", 10}});
      }
      if (kind == "other") return evaluated(command, Json::object());
      // at() throws for a kind without an entry, so a new kind in kind_of also needs a default in
      // answers. "sent" and "old_button" have returned by now and need none.
      return evaluated(command, answers.at(kind));
    });
    fake.on_method("Page.navigate", [this](const Json& command) {
      std::lock_guard lock(m);
      navigated.push_back(command["params"]["url"]);
      // Navigation is a DevTools method and not a script, so it has no kind and is armed by its
      // own word.
      if (arm_on == "navigate") armed = true;
      return FakeDevtools::reply(command, {{"frameId", "F"}});
    });
    fake.on_method("Input.dispatchKeyEvent", [this](const Json& command) {
      std::lock_guard lock(m);
      keys.push_back(command["params"]);
      // The event is stored before the comparison, so failing_key counts from one: 2 fails the
      // second event. The size is at least 1 here, which makes 0 mean that no key fails.
      if (keys.size() == failing_key) return FakeDevtools::error(command, {{"code", -1}, {"message", "key"}});
      return FakeDevtools::reply(command);
    });
    clock.on_sleep([this](browser::Millis d) {
      std::lock_guard lock(m);
      // Waits before the first navigation belong to starting up and are left out, so the lists in
      // the tests begin with the wait for the forum page.
      if (!navigated.empty()) pauses.push_back(d.count());
      if (armed) {
        // Disarmed before cancelling, so one armed step gives one stop and later sleeps pass
        // normally.
        armed = false;
        browser::browser_automation_cancel();
      }
    });
    request.edge_config = config;
    request.forum_name = "测试";
    request.title = "标题";
    request.content = "正文";
    site.forum_page = "https://forum.example/f";
  }
  // Clears the records of the previous run, so counts refer to the latest run. The inputs, which
  // are answers, sent, failing, arm_on and the request, keep their values; a test with several
  // cases has to restore them itself.
  Result<Json> run() {
    {
      // The inner scope releases m before the publisher starts. The handlers lock the same
      // non-recursive mutex, so holding it through the run would block them.
      std::lock_guard lock(m);
      scripts.clear();
      navigated.clear();
      keys.clear();
      pauses.clear();
    }
    return post_thread_with(request, env, site);
  }

  // Expects exactly one script of this kind and returns its text. It uses EXPECT because ASSERT
  // cannot leave a function that returns a value; the empty string keeps the caller going after a
  // wrong count.
  std::string only(const std::string& kind) {
    std::lock_guard lock(m);
    EXPECT_EQ(scripts[kind].size(), 1u) << kind;
    return scripts[kind].empty() ? "" : scripts[kind].front();
  }
  std::size_t seen(const std::string& kind) {
    std::lock_guard lock(m);
    return scripts[kind].size();
  }

  TiebaRequest request;
  TiebaSiteAddress site;
  std::mutex m;
  std::map<std::string, std::vector<std::string>> scripts;
  std::vector<std::string> navigated;
  std::vector<Json> keys;
  std::vector<long long> pauses;
  // Position of the key event to fail, counted from one; 0 fails none.
  std::size_t failing_key = 0;
  // A script kind or "navigate"; the stop comes in the first sleep after it. Empty arms nothing.
  std::string arm_on;
  bool armed = false;
  std::set<std::string> failing;
  bool old_button = false;
  // Answers for the successive checks whether the post went out. By default the first check
  // already succeeds.
  std::deque<Json> sent = {true};
  // Defaults for a run without detours: new layout, no sign-in needed, new editor fields accepted.
  // The entries for the switch, the old fields and the send button wait for tests that force those
  // branches.
  std::map<std::string, Json> answers = {
      {"layout", {{"isOld", false}, {"reason", "found_quill"}}},
      {"switch", {{"success", true}, {"method", "class_selector"}}},
      {"switch_check", {{"isNew", true}, {"reason", "post_button_check"}}},
      {"signin", false},
      {"composer", {{"success", true}, {"method", "span_ml4_parent"}}},
      {"new_title", {{"success", true}, {"version", "new"}}},
      {"old_title", true},
      {"new_body", {{"success", true}, {"version", "new"}}},
      {"old_body", true},
      {"focus", true},
      {"send_button", {{"success", true}, {"version", "new"}, {"method", "primary_selector"}}},
      {"paste", Json::object()},
      {"picture_check", {{"success", true}, {"pluginImages", 1}, {"totalImages", 1}, {"tiebaImages", 0}}},
  };
};

TEST_F(TiebaPublisherTest, NewLayoutRunSendsWithCtrlEnter) {
  // Holds a space and an ampersand, which must be encoded in the query, and the marks -._~, which
  // must stay as they are.
  request.forum_name = "夸克 网盘&吧-._~";
  // Quotes, a backslash, a tag and a line break show that the title is escaped as a script string
  // but not as HTML. It is 13 characters long, the length expected in the console below.
  request.title = "a \"q\" \\ <b>\nb";
  request.content = "a\nb";
  request.content_blocks = std::vector<ContentBlockData>{{"title", "x"}, {"aiContent", "y"}};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Comparing the dumped text also fixes the member order and the explicit null for thread_url.
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"thread_url":null,"message":"贴吧帖子发布成功"})");
  // One address in the list also proves a single navigation. The Chinese characters become
  // percent-encoded UTF-8, and the space becomes %20 rather than a plus sign.
  EXPECT_EQ(navigated, std::vector<std::string>{"https://forum.example/f?kw=%E5%A4%B8%E5%85%8B%20%E7%BD%91%E7%9B%98%26%E5%90%A7-._~"});
  EXPECT_EQ(events.all(), (std::vector<std::string>{"INFO [Tieba Command] 收到发布贴吧帖子请求", "INFO 内容块数量: 2"}));
  // The title goes in as text, the body as escaped HTML with line breaks.
  EXPECT_TRUE(has(only("new_title"), R"(el.textContent = "a \"q\" \\ <b>\nb";)"));
  // The two content blocks are counted in the log but leave the body alone: the HTML comes from
  // content, with its line break turned into a tag.
  EXPECT_TRUE(has(only("new_body"), R"(el.innerHTML = "a<br>b";)"));
  // The sum is zero only if none of the four ran: no old field was tried, no layout switch was
  // needed, and the first check succeeded before the send button came into play.
  EXPECT_EQ(seen("old_title") + seen("old_body") + seen("switch") + seen("send_button"), 0u);
  // In the DevTools protocol 2 is the modifier bit for Ctrl. It is set on Control's own press and
  // on both Enter events, and is back to 0 when Control is released last.
  const Json expected_keys = Json::array({
      {{"type", "keyDown"}, {"key", "Control"}, {"code", "ControlLeft"}, {"modifiers", 2}},
      {{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"modifiers", 2}},
      {{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"modifiers", 2}},
      {{"type", "keyUp"}, {"key", "Control"}, {"code", "ControlLeft"}, {"modifiers", 0}},
  });
  // Frames arrive with their members by name; compare them in that order.
  EXPECT_EQ(dump_sorted(Json(keys)), dump_sorted(expected_keys));
  // Forum page, sign-in, composer, title, body, focus, two key pauses, the check.
  EXPECT_EQ(pauses, (std::vector<long long>{5000, 2000, 2000, 1000, 1000, 500, 50, 50, 3000}));
  for (const char* line : {"===== 开始发布贴吧帖子 =====", "贴吧名称: 夸克 网盘&吧-._~", "标题长度: 13", "内容长度: 3",
                           "版本检测结果: isOld=false, reason=found_quill", "✅ 已经是新版贴吧", "✅ 已登录或无需登录",
                           "✅ 点击发贴按钮成功 (方法: span_ml4_parent)", "✅ 使用新版编辑器填写标题成功",
                           "✅ 使用新版编辑器填写内容成功", "✅ Ctrl+Enter快捷键发送完成", "✅ 检测到发布成功",
                           "✅ 贴吧帖子发布成功"}) {
    EXPECT_TRUE(console.contains(std::string("[Tieba Publisher] ") + line)) << line;
  }
  // Without image_paths the picture step prints no count at all. An empty list does print 0, as
  // the picture test shows.
  EXPECT_EQ(console.count("[Tieba Publisher] 图片数量: 0"), 0);
}

TEST_F(TiebaPublisherTest, BodyTextAndHtml) {
  struct Body {
    // No value means the request carried no blocks, which is different from a list that holds none
    // of the kinds to append.
    std::optional<std::vector<ContentBlockData>> blocks;
    std::string expected;
  };
  // Title and aiContent blocks add nothing to the content. A shareLink or resourceList is trimmed
  // and appended after a blank line, unless it is blank or its text already occurs in the content.
  const std::vector<Body> bodies = {
      {std::nullopt, "正文"},
      {std::vector<ContentBlockData>{{"title", "T"}, {"aiContent", "A"}}, "正文"},
      {std::vector<ContentBlockData>{{"shareLink", " 🔗 https://a.example/s "}, {"resourceList", "📚 资源列表\n一\n二"}},
       "正文\n\n🔗 https://a.example/s\n\n📚 资源列表\n一\n二"},
      // Already in the content, or blank: not added again.
      {std::vector<ContentBlockData>{{"shareLink", "正文"}, {"resourceList", "  "}}, "正文"},
  };
  for (const auto& b : bodies) EXPECT_EQ(compose_tieba_body("正文", b.blocks), b.expected);
  // With empty content the first block stands alone, without a leading blank line.
  EXPECT_EQ(compose_tieba_body("", std::vector<ContentBlockData>{{"shareLink", "L"}}), "L");

  struct Html {
    std::string text;
    bool line_breaks;
    std::string expected;
  };
  // Escaping and linking work together: an ampersand inside an address is escaped in both the href
  // and the visible text. Closing punctuation such as ")." or "。" stays outside the link. An
  // address may follow a Chinese character directly but not a Latin letter, and a scheme without a
  // usable host stays plain text. Before a converted line break a carriage return is kept.
  const std::vector<Html> html = {
      {"<img src=x onerror=alert(1)> & \"'", true, "&lt;img src=x onerror=alert(1)&gt; &amp; &quot;&#39;"},
      {"a\r\nb", true, "a\r<br>b"},
      {"a\nb", false, "a\nb"},
      {"见 https://a.example/s/1?p=1&q=2。", true,
       "见 <a href=\"https://a.example/s/1?p=1&amp;q=2\">https://a.example/s/1?p=1&amp;q=2</a>。"},
      {"(HTTP://A.example/x).", true, "(<a href=\"HTTP://A.example/x\">HTTP://A.example/x</a>)."},
      {"链接https://a.example\"><script>", true,
       "链接<a href=\"https://a.example\">https://a.example</a>&quot;&gt;&lt;script&gt;"},
      // Only http and https become links.
      {"javascript:alert(1) ftp://a.example data:text/html,x", true, "javascript:alert(1) ftp://a.example data:text/html,x"},
      {"xhttps://a.example http:// https://-", true, "xhttps://a.example http:// https://-"},
  };
  for (const auto& h : html) EXPECT_EQ(tieba_body_html(h.text, h.line_breaks), h.expected) << h.text;
}

TEST_F(TiebaPublisherTest, ForumAddressAndPictureKinds) {
  // A default site address leads to the public forum page; the other tests put their own page in
  // its place.
  EXPECT_EQ(tieba_forum_address({}, "a b&c"), "https://tieba.baidu.com/f?kw=a%20b%26c");
  EXPECT_EQ(tieba_forum_address(site, "Az09-._~/?"), "https://forum.example/f?kw=Az09-._~%2F%3F");
  // The extension is lowercased and taken from the last dot of the file name. A dot in a folder
  // name or at the start of the name does not count, and then jpg is assumed. An unlisted
  // extension such as heic is kept, while its type falls back to image/jpeg.
  const std::vector<std::tuple<std::string, std::string, std::string>> kinds = {
      {"/p/x.PNG", "png", "image/png"},   {"x.jpeg", "jpeg", "image/jpeg"}, {"/p/x", "jpg", "image/jpeg"},
      {"a.b/x.Gif", "gif", "image/gif"},  {"x.webp", "webp", "image/webp"}, {"x.bmp", "bmp", "image/bmp"},
      {"x.tar.jpg", "jpg", "image/jpeg"}, {".hidden", "jpg", "image/jpeg"}, {"x.heic", "heic", "image/jpeg"},
      {"a.b/x", "jpg", "image/jpeg"},
  };
  for (const auto& [path, extension, mime] : kinds) {
    const auto kind = tieba_picture_kind(path);
    EXPECT_EQ(kind.extension, extension) << path;
    EXPECT_EQ(kind.mime, mime) << path;
  }
}

// Runs the publisher once per page variant and compares the answer, the console lines and the
// steps that must not have been reached.
TEST_F(TiebaPublisherTest, PageBranchesAndFallbacks) {
  struct Case {
    const char* name;
    std::function<void(TiebaPublisherTest&)> set;
    bool success;
    std::string message;
    std::vector<std::string> lines;
    // Kinds of script that must not run in this case; the default lets most rows leave it out.
    std::vector<std::string> unseen = {};
  };
  // Builds a setter that replaces one page answer. Kind and value are captured by copy, because
  // the setter runs later from the table.
  const auto answer = [](const char* kind, Json value) {
    return [kind, value](TiebaPublisherTest& t) { t.answers[kind] = value; };
  };
  // Two sorts of trouble are kept apart. A script that answers false or null leads to the next
  // way, for example from the new title field to the old one. A script that fails in the protocol
  // ends the attempt, so old_title must stay unseen. A failed layout switch is no reason to give
  // up, but a needed sign-in is.
  const std::vector<Case> cases = {
      {"old layout switched", answer("layout", {{"isOld", true}, {"reason", "found_ueditor"}}), true, "贴吧帖子发布成功",
       {"版本检测结果: isOld=true, reason=found_ueditor", "检测到旧版贴吧，正在切换到新版...", "✅ 点击'去新版'按钮成功",
        "✅ 已切换到新版贴吧"}},
      {"probe threw: old, switch found nothing", [](auto& t) { t.answers["layout"] = nullptr; t.answers["switch"] = nullptr; },
       true, "贴吧帖子发布成功", {"⚠️ 未找到'去新版'按钮或点击失败", "⚠️ 切换到新版失败，继续尝试发帖"}},
      {"switch still old",
       [](auto& t) {
         t.answers["layout"] = {{"isOld", true}, {"reason", "default"}};
         t.answers["switch_check"] = {{"isNew", false}, {"reason", "still_has_ueditor"}};
       },
       true, "贴吧帖子发布成功", {"⚠️ 切换到新版失败，继续尝试发帖"}},
      {"sign-in needed", answer("signin", true), false, "请在浏览器中登录贴吧账号",
       {"⚠️ 需要登录百度账号，请在浏览器中完成登录"}, {"composer", "new_title", "focus"}},
      {"no composer button", answer("composer", {{"success", false}}), false,
       R"(点击发表新贴按钮失败: ProtocolError("无法找到发表新贴按钮"))",
       {R"(⚠️ 点击发表新贴按钮失败: ProtocolError("无法找到发表新贴按钮"))"}},
      {"composer by text, method missing", answer("composer", {{"success", true}}), true, "贴吧帖子发布成功",
       {"✅ 点击发贴按钮成功 (方法: unknown)"}},
      {"old title input", answer("new_title", {{"success", false}}), true, "贴吧帖子发布成功",
       {"✅ 使用旧版输入框填写标题成功"}},
      {"no title field", [](auto& t) { t.answers["new_title"] = {{"success", false}}; t.answers["old_title"] = false; },
       false, R"(填写标题失败: ProtocolError("无法找到标题输入框"))", {}},
      {"title script failed: no fallback", [](auto& t) { t.failing.insert("new_title"); }, false,
       R"(填写标题失败: ProtocolError("CDP 错误: {\"code\":-32000,\"message\":\"gone\"}"))", {}, {"old_title", "new_body"}},
      {"old body area", answer("new_body", nullptr), true, "贴吧帖子发布成功", {"✅ 使用旧版编辑器填写内容成功"}},
      {"no body field", [](auto& t) { t.answers["new_body"] = {{"success", false}}; t.answers["old_body"] = false; },
       false, R"(填写内容失败: ProtocolError("无法找到内容编辑器"))", {}},
      {"no editor to focus", answer("focus", false), false, R"(发送失败: ProtocolError("无法找到编辑器"))",
       {R"(⚠️ 发送失败: ProtocolError("无法找到编辑器"))"}},
      {"shortcut unseen, new button, then seen", [](auto& t) { t.sent = {false, true}; }, true, "贴吧帖子发布成功",
       {"⚠️ 未检测到发布成功，尝试点击发送按钮...", "✅ 点击新版发布按钮成功", "✅ 检测到发布成功"}},
      {"button clicked but never seen", [](auto& t) { t.sent = {false}; }, false, "贴吧帖子发布可能失败，请手动检查",
       {"✅ 点击新版发布按钮成功", "⚠️ 贴吧帖子发布可能失败，请手动检查"}},
      {"old button by mouse",
       [](auto& t) {
         // Traced: the check after the shortcut says false, the script finds no new button, the
         // old button has a centre and is clicked by mouse, and the second check says true.
         t.sent = {false, true};
         t.answers["send_button"] = {{"success", false}};
         t.old_button = true;
       },
       true, "贴吧帖子发布成功", {"✅ 点击旧版发布按钮成功", "[CDP Client] ✅ 点击成功（使用 CDP 鼠标事件）"}},
      {"no send button",
       [](auto& t) {
         // The check keeps saying false and neither button exists, since old_button was reset
         // before the case. That leaves no way to send.
         t.sent = {false};
         t.answers["send_button"] = {{"success", false}};
       },
       false, R"(发送失败: ProtocolError("无法找到发送按钮"))", {}},
      {"check after the button unreadable", [](auto& t) { t.sent = {false, "fail"}; }, false,
       "贴吧帖子发布可能失败，请手动检查", {}},
  };
  const auto defaults = answers;
  for (const auto& c : cases) {
    // run() keeps these inputs, so they go back to their defaults before the case changes them.
    // Calling set first would lose its changes.
    answers = defaults;
    failing.clear();
    sent = {true};
    old_button = false;
    c.set(*this);
    auto reply = run();
    // Trouble on the page still gives an ok result; the failure is told by success and message.
    // Rejected results are covered by the last two tests.
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value()["success"], c.success) << c.name;
    EXPECT_EQ(reply.value()["thread_url"], nullptr) << c.name;
    EXPECT_EQ(reply.value()["message"], c.message) << c.name;
    for (const auto& line : c.lines) {
      // A row may name its own source in brackets, as the mouse click from the CDP client does.
      // Other rows get the publisher's prefix.
      const std::string full = line.starts_with("[") ? line : "[Tieba Publisher] " + line;
      EXPECT_TRUE(console.contains(full)) << c.name << ": " << line;
    }
    for (const auto& kind : c.unseen) EXPECT_EQ(seen(kind), 0u) << c.name << ": " << kind;
  }
}

TEST_F(TiebaPublisherTest, AFailedKeyEventIsPrintedAndTheShortcutGoesOn) {
  // The second event is the press of Enter, between the press of Control and the two releases.
  failing_key = 2;
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["success"], true);
  // Both releases still follow the failed press, so Control is not left held down in the browser.
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_TRUE(console.contains(
      R"([Tieba Publisher] ⚠️ 发送Enter按下失败: ProtocolError("CDP 错误: {\"code\":-1,\"message\":\"key\"}"))"));
  // The same waits as in a run without a failure: the failed key neither shortens the shortcut nor
  // skips the check after it.
  EXPECT_EQ(pauses, (std::vector<long long>{5000, 2000, 2000, 1000, 1000, 500, 50, 50, 3000}));
}

TEST_F(TiebaPublisherTest, PicturesArePastedWithTheirTypeAndEveryMissingOneIsNamed) {
  testing::TempFolder folder;
  const std::string png = (folder.path() / "a.PNG").string();
  const std::string jpeg = (folder.path() / "c.jpeg").string();
  const std::string missing = (folder.path() / "b.png").string();
  std::ofstream(png, std::ios::binary) << "png";
  std::ofstream(jpeg, std::ios::binary) << "jpeg!";
  // The missing file stands between two good ones, so the third must keep its number 3/3 although
  // it is the second to be pasted.
  request.image_paths = std::vector<std::string>{png, missing, jpeg};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["success"], true);
  // A skipped picture does not undo the post: the answer stays a success, and the message names
  // the path so that the user can add it by hand.
  EXPECT_EQ(reply.value()["message"], "贴吧帖子发布成功，但图片文件不存在，已跳过: " + missing);
  std::vector<std::string> pastes;
  {
    // The list is copied under the lock, and the checks below work on the copy.
    std::lock_guard lock(m);
    pastes = scripts["paste"];
  }
  ASSERT_EQ(pastes.size(), 2u);
  // The script carries the file's bytes as base64; the three bytes "png" become "cG5n".
  EXPECT_TRUE(has(pastes[0], "atob(\"" + base64::encode("png") + "\")"));
  EXPECT_TRUE(has(pastes[0], R"(const mime = "image/png";)"));
  EXPECT_TRUE(has(pastes[0], R"('image.' + "png")"));
  EXPECT_TRUE(has(pastes[1], R"(const mime = "image/jpeg";)"));
  EXPECT_TRUE(has(pastes[1], R"('image.' + "jpeg")"));
  for (const std::string& line : std::vector<std::string>{"图片数量: 3", "开始上传图片到帖子末尾...", "准备上传 3 张图片...", "上传图片 1/3: " + png,
                                 "图片大小: 3 字节, 类型: image/png", "⚠️ 图片文件不存在: " + missing,
                                 "上传图片 3/3: " + jpeg, "✅ 图片 3 验证成功 (tb-plugin-image: 1, tieba图片: 0)",
                                 "✅ 所有图片处理完成", "✅ 图片上传完成"}) {
    EXPECT_TRUE(console.contains("[Tieba Publisher] " + line)) << line;
  }
  // The existence check comes before the progress line, so a missing file is reported but never
  // announced as an upload.
  EXPECT_EQ(console.count("[Tieba Publisher] 上传图片 2/3: " + missing), 0);
  // Compared with a run without pictures, five waits of 2000 stand between the body and the focus
  // on the editor.
  EXPECT_EQ(pauses, (std::vector<long long>{5000, 2000, 2000, 1000, 1000, 2000, 2000, 2000, 2000, 2000, 500, 50, 50, 3000}));

  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::function<void(TiebaPublisherTest&)> set;
    std::string message;
    std::string line;
  };
  const std::string dir = folder.path().string();
  // A missing file is skipped, but a path that exists and cannot be read as a file ends the
  // picture step, so the good picture after the folder is not added. Trouble with the paste or
  // with its check is reported for that picture only. The post goes out in each case.
  const std::vector<Case> cases = {
      {"a folder ends the step", {dir, png}, [](auto&) {},
       "贴吧帖子发布成功，但图片上传中断（协议错误: 读取图片失败: Is a directory (os error 21)），之后的图片未加入帖子",
       R"~(⚠️ 图片上传失败（继续发布）: ProtocolError("读取图片失败: Is a directory (os error 21)"))~"},
      {"not seen in the editor", {png},
       [](auto& t) { t.answers["picture_check"] = {{"success", false}, {"error", "Editor not found"}}; },
       "贴吧帖子发布成功，但图片 1 可能未成功插入: " + png, "⚠️ 图片 1 可能未成功插入，继续尝试"},
      {"check failed", {png}, [](auto& t) { t.failing.insert("picture_check"); },
       "贴吧帖子发布成功，但图片 1 可能未成功插入: " + png,
       R"(⚠️ 图片 1 验证失败: ProtocolError("CDP 错误: {\"code\":-32000,\"message\":\"gone\"}"))"},
      {"paste failed", {png}, [](auto& t) { t.failing.insert("paste"); },
       "贴吧帖子发布成功，但图片 1 未能粘贴（协议错误: CDP 错误: {\"code\":-32000,\"message\":\"gone\"}）: " + png,
       R"(⚠️ 图片 1 CDP执行失败: ProtocolError("CDP 错误: {\"code\":-32000,\"message\":\"gone\"}")（继续尝试）)"},
  };
  const auto defaults = answers;
  for (const auto& c : cases) {
    answers = defaults;
    failing.clear();
    c.set(*this);
    request.image_paths = c.paths;
    reply = run();
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value()["success"], true) << c.name;
    EXPECT_EQ(reply.value()["message"], c.message) << c.name;
    EXPECT_TRUE(console.contains("[Tieba Publisher] " + c.line)) << c.name;
  }
  EXPECT_EQ(seen("paste"), 1u);  // the last case: the failed paste
  // Indexes 0 to 4 are the page waits up to the body, so 5 is the first wait of the picture step.
  EXPECT_EQ(pauses[5], 3000);    // and the wait after it

  // An empty list is counted and skipped.
  failing.clear();
  request.image_paths = std::vector<std::string>{};
  // run() does not clear the console, so the count is taken before and compared after; lines from
  // the earlier cases would spoil a plain check for absence.
  const int steps = console.count("[Tieba Publisher] 开始上传图片到帖子末尾...");
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(console.contains("[Tieba Publisher] 图片数量: 0"));
  EXPECT_EQ(console.count("[Tieba Publisher] 开始上传图片到帖子末尾..."), steps);
  EXPECT_EQ(pauses, (std::vector<long long>{5000, 2000, 2000, 1000, 1000, 500, 50, 50, 3000}));
}

TEST_F(TiebaPublisherTest, WhereAStopEndsTheRun) {
  testing::TempFolder folder;
  const std::string png = (folder.path() / "a.png").string();
  std::ofstream(png, std::ios::binary) << "png";
  struct Case {
    const char* after;  // the stop comes during the wait after this
    std::function<void(TiebaPublisherTest&)> set;
    std::optional<std::string> reply;  // nothing: rejected with the cancellation
    std::vector<std::string> unseen;
  };
  // Up to the picture step a stop rejects the whole command. Once the editor has the focus, the
  // run answers with success false instead. After a click on the send button the message is a
  // different one, since the post may already be out by then.
  const std::vector<Case> cases = {
      {"navigate", [](auto&) {}, std::nullopt, {"layout"}},
      {"switch", [](auto& t) { t.answers["layout"] = {{"isOld", true}, {"reason", "default"}}; }, std::nullopt,
       {"signin"}},
      {"signin", [](auto&) {}, std::nullopt, {"composer"}},
      {"new_title", [](auto&) {}, std::nullopt, {"new_body"}},
      {"paste", [png](auto& t) { t.request.image_paths = std::vector<std::string>{png}; }, std::nullopt, {"focus"}},
      {"focus", [](auto&) {}, R"({"success":false,"thread_url":null,"message":"已取消"})", {}},
      {"send_button", [](auto& t) { t.sent = {false}; },
       R"({"success":false,"thread_url":null,"message":")" + std::string(kStoppedAfterClick) + R"("})", {}},
  };
  const auto defaults = answers;
  for (const auto& c : cases) {
    answers = defaults;
    sent = {true};
    // The paste case sets image_paths on the request, which run() leaves alone. Without the reset
    // the later cases would also go through the picture step.
    request.image_paths.reset();
    // Set before run(), so that the handlers arm the stop when this step comes by.
    arm_on = c.after;
    c.set(*this);
    auto reply = run();
    if (c.reply) {
      ASSERT_TRUE(reply.ok()) << c.after << ": " << reply.error();
      EXPECT_EQ(reply.value().dump(), *c.reply) << c.after;
    } else {
      ASSERT_FALSE(reply.ok()) << c.after << ": " << reply.value().dump();
      EXPECT_EQ(reply.error(), "发布贴吧帖子失败: 协议错误: 已取消") << c.after;
      // The log keeps growing over the cases, so the last entry is the one that belongs to this
      // run.
      EXPECT_EQ(events.all().back(), "ERROR 发布贴吧帖子失败: 协议错误: 已取消") << c.after;
    }
    for (const auto& kind : c.unseen) EXPECT_EQ(seen(kind), 0u) << c.after << ": " << kind;
  }
  // This line comes from the focus case: the stop falls in the wait before the first key, so the
  // press of Control is the first thing to meet it. The line below comes from the paste case,
  // where the picture check meets it.
  EXPECT_TRUE(console.contains(R"([Tieba Publisher] ⚠️ 发送Ctrl按下失败: ProtocolError("已取消"))"));
  EXPECT_TRUE(console.contains(R"([Tieba Publisher] ⚠️ 图片 1 验证失败: ProtocolError("已取消"))"));

  // A stop from an earlier run does not reach the next one.
  arm_on.clear();
  sent = {true};
  // Cancelled before the run begins. The run must clear the old request at its start, or it would
  // end at its first wait.
  browser::browser_automation_cancel();
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["success"], true);
}

TEST_F(TiebaPublisherTest, DevtoolsFailuresOfThePageStepsReject) {
  for (const char* kind : {"layout", "switch_check", "signin"}) {
    failing = {kind};
    // The old layout makes the run go through the switch, without which switch_check would never
    // be asked and could not fail.
    answers["layout"] = {{"isOld", true}, {"reason", "found_switch_button"}};
    auto reply = run();
    ASSERT_FALSE(reply.ok()) << kind;
    // These steps have no fallback for a protocol error, so the command is rejected and the log
    // gets the same text as an error.
    EXPECT_EQ(reply.error(), R"(发布贴吧帖子失败: 协议错误: CDP 错误: {"code":-32000,"message":"gone"})") << kind;
    EXPECT_EQ(events.all().back(), "ERROR " + reply.error()) << kind;
  }
  failing.clear();
  // Takes the place of the handler from SetUp for the rest of this test, so the run fails before a
  // page script about the layout can matter.
  fake.on_method("Page.navigate", [](const Json& c) { return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}}); });
  auto reply = run();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), R"(发布贴吧帖子失败: 协议错误: CDP 错误: {"code":-1,"message":"no"})");
}

}  // namespace
}  // namespace lumdra::publish
