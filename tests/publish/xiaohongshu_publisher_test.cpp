// The Xiaohongshu command against the scripted DevTools endpoint on a manual
// clock: the steps in order with their exact keys, the selector and body
// fallbacks, the failure answers, the pictures a run leaves out, the final
// check and the cancel points.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/page_ops.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"
#include "publish/support/publisher_test_support.hpp"
#include "publish/xiaohongshu/xiaohongshu_publisher.hpp"

namespace lumdra::publish {
namespace {

using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

using testing_support::Events;
using testing_support::evaluated;
using testing_support::has;

// steps() cuts this prefix off, so the expected step lists hold the bare messages.
const char* const kTag = "[Xiaohongshu Publisher] ";
// The selectors the scripted page knows. One that is missing here is answered as not found even if
// a test adds it to present. The last is the temporary id the publisher puts on the publish
// button, so its presence follows tagged.
const std::vector<std::string> kSelectors = {
    "input[type='file']",          ".upload-input", "[data-testid='upload-input']", "input[placeholder*='标题']",
    "input[placeholder*='title']", ".title-input",  "[data-testid='title-input']",  "div[contenteditable='true']",
    "#xiaohongshu_publish_btn_temp",
};

// Plays the publish page behind the scripted endpoint. Page scripts are answered by step name from
// the flags, element lookups from present, and the publish button from tagged, which the tagging
// step sets during a run. Tests change this state, call run() and check the reply, the console
// steps, the frames and the typed keys. Console lines, events and recorded scripts build up over
// the runs of a test, while typed() covers just the latest one.
class XiaohongshuPublisherTest : public testing_support::FakeEndpointTest {
 public:
  XiaohongshuPublisherTest() : FakeEndpointTest("xiaohongshu-test") {}
  void SetUp() override {
    fake.on_method("Runtime.evaluate", [this](const Json& command) {
      const std::string script = command["params"]["expression"];
      // The step name chooses the answer. The target is the selector a lookup step works on.
      const auto [step, target] = browser::script_step(script);
      std::lock_guard lock(m);
      if (step == "login") return evaluated(command, login);
      if (step == "fill body") {
        // Kept before answering, so the script can be inspected even when the fill reports
        // failure.
        fill_scripts.push_back(script);
        return evaluated(command, fills);
      }
      if (step == "find publish button") return evaluated(command, button);
      if (step == "tag publish button") {
        // tagged stays false on this error, so the click that follows looks for the temporary id
        // and does not find it.
        if (tag_fails) return FakeDevtools::error(command, {{"code", -32000}, {"message", "detached"}});
        tagged = true;
        return evaluated(command, true);
      }
      if (step == "published") {
        // An unreadable check is modelled apart from a negative one. The command gives the same
        // cautious answer to both.
        if (check_fails) return FakeDevtools::error(command, {{"code", -32000}, {"message", "gone"}});
        return evaluated(command, confirmed);
      }
      bool found = false;
      // The target must equal a listed selector exactly. With the default page ".title-input" is
      // listed but not in present, so it is answered as not found and the publisher has to try
      // another.
      for (const auto& selector : kSelectors) {
        if (selector != target) continue;
        found = selector == "#xiaohongshu_publish_btn_temp" ? tagged : present.contains(selector);
      }
      if (step == "centre") {
        return evaluated(command, {{"found", found}, {"x", 10}, {"y", 10}, {"width", 10}, {"height", 10}});
      }
      // Scrolling answers a bare boolean, while the steps that fall through to the next line get
      // an object with found.
      if (step == "scroll") return evaluated(command, found);
      return evaluated(command, {{"found", found}});
    });
    fake.on_method("DOM.getDocument", [](const Json& c) { return FakeDevtools::reply(c, {{"root", {{"nodeId", 1}}}}); });
    fake.on_method("DOM.querySelector", [](const Json& c) { return FakeDevtools::reply(c, {{"nodeId", 7}}); });
    fake.on_method("DOM.setFileInputFiles", [](const Json& c) {
      // A picture fails to upload when its path contains "broken". Looking at the first file is
      // enough because the publisher sends one picture per upload. The whole path is searched, so
      // the profile directory must not contain that word.
      if (has(c["params"]["files"][0].get<std::string>(), "broken")) {
        return FakeDevtools::error(c, {{"code", -32000}, {"message", "bad file"}});
      }
      return FakeDevtools::reply(c);
    });
    request.edge_config = config;
    request.title = "标题";
    request.content = "ab";
  }
  void TearDown() override {
    // The base class finishes first, then the pictures are deleted. Removing a path that is
    // already gone, as in the vanished picture case, returns false and does not throw.
    FakeEndpointTest::TearDown();
    for (const auto& path : made) std::filesystem::remove(path);
  }

  Result<Json> run() {
    // A new run starts on a page without the temporary id. A tag left from an earlier run would
    // let the click succeed in a run whose tagging failed.
    tagged = false;
    return post_note_with(request, env);
  }

  // Calling it again with the same name writes the file anew, which is how the failure cases get
  // back a picture that an earlier case removed.
  std::string picture(const std::string& name) {
    const auto path = profile_root.path() / name;
    std::ofstream(path) << "picture";
    made.push_back(path);
    return path.string();
  }

  // Keys and inserted text since the last run began.
  std::vector<std::string> typed() const { return FakeEndpointTest::typed(true); }

  // The publisher's own console lines, without the tag.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& line : console.lines()) {
      // Lines from other parts of the program are passed over, so the list holds the publisher's
      // own steps in order.
      if (line.starts_with(kTag)) out.push_back(line.substr(std::string(kTag).size()));
    }
    return out;
  }

  XiaohongshuRequest request;
  std::vector<std::filesystem::path> made;
  std::mutex m;
  std::vector<std::string> fill_scripts;
  // One selector each for the upload input, the title and the body. Tests erase one to make that
  // step fail, or swap in others to force a fallback.
  std::set<std::string> present = {"input[type='file']", "input[placeholder*='标题']", "div[contenteditable='true']"};
  bool login = false;
  bool fills = true;
  bool button = true;
  bool tag_fails = false;
  bool tagged = false;
  // Json, so that a test can also answer with something that is not a boolean.
  Json confirmed = true;
  bool check_fails = false;
  std::string vanish;  // a picture removed at the run's first pause
};

// The title, and the body when it is typed, each begin with these keys.
const std::vector<std::string> kClear = {"keyDown a", "keyUp a", "keyDown Backspace", "keyUp Backspace"};

// Builds the expected typing for a text: one insert for each UTF-8 character, with an Enter press
// after each newline. The text must be valid UTF-8 that starts on a character boundary.
std::vector<std::string> inserted(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length. 标 starts with 0xE6, which is below 0xF0 but not below 0xE0,
    // so three bytes are taken. Values left over count as two.
    const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    out.push_back("insert " + text.substr(i, len));
    if (text[i] == '\n') out.insert(out.end(), {"keyDown Enter", "keyUp Enter"});
    i += len;
  }
  return out;
}

TEST_F(XiaohongshuPublisherTest, PostsTheNoteStepByStep) {
  const std::string pic = picture("lumdra-xhs-one.png");
  request.content = "说 \"你好\" C:\\x\n第二行";
  request.tags = {"a", "b"};
  request.images = {pic};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"note_url":null,"message":"小红书笔记发布成功"})");

  // The length of 27 is in bytes: 13 for the first line, 4 for C:\x, 1 for the newline and 9 for
  // the last three characters. It is taken before the tags are added.
  const std::vector<std::string> expected = {
      "===== 开始发布小红书笔记 =====",
      "标题: 标题",
      "内容长度: 27",
      "图片数量: 1",
      "标签数量: 2",
      "导航到小红书发布页面...",
      "开始上传图片...",
      "开始上传 1 张图片...",
      "✅ 找到上传输入框: input[type='file']",
      "上传第 1 张图片...",
      "✅ 图片上传成功",
      "填写标题...",
      "✅ 找到标题输入框: input[placeholder*='标题']",
      "✅ 标题填写成功",
      "填写正文...",
      "开始查找正文输入框...",
      "✅ 正文填写成功",
      "点击发布按钮...",
      "开始查找发布按钮...",
      "✅ 找到发布按钮",
      "点击发布按钮...",
      "✅ 点击命令已发送",
      "✅ 发布成功",
  };
  // Compares the complete list, so an added, missing or reordered console step fails the test.
  EXPECT_EQ(steps(), expected);
  EXPECT_EQ(frames_of("Page.navigate").at(0)["url"],
            "https://creator.xiaohongshu.com/publish/publish?from=menu&target=image");
  EXPECT_EQ(frames_of("DOM.setFileInputFiles").at(0)["files"], Json::array({pic}));
  // The upload closes a file chooser with Escape; the title is typed; the
  // body goes in by script, escaped, with its tags.
  std::vector<std::string> keys = {"keyDown Escape", "keyUp Escape"};
  keys.insert(keys.end(), kClear.begin(), kClear.end());
  for (const auto& key : inserted("标题")) keys.push_back(key);
  EXPECT_EQ(typed(), keys);
  ASSERT_EQ(fill_scripts.size(), 1u);
  // The tags follow the content after a blank line, each with a # and separated by spaces. The raw
  // string shows the escaped form, with line breaks as a backslash and an n.
  EXPECT_TRUE(has(fill_scripts[0], R"(const content = "说 \"你好\" C:\\x\n第二行\n\n#a #b";)")) << fill_scripts[0];
  // 5 s, 2 s + 3 s for one picture, 0.5 s, 1 s, 2 s, 0.5 s, 5 s of fixed waits at least.
  EXPECT_GE(clock.elapsed(), browser::Millis(19000));
  // A run that leaves nothing out raises no warning or error event.
  EXPECT_TRUE(events.all().empty());
}

TEST_F(XiaohongshuPublisherTest, NoteBodies) {
  struct Case {
    std::string content;
    std::vector<std::string> tags;
    NoteExtras extras;
    std::string body;
  };
  // The empty name in the middle must vanish without leaving a blank line in the list.
  const std::vector<std::string> list = {"甲", "", "乙"};
  // The parts come in a fixed order: content, link, list, tags, with a blank line between them.
  // The link and the list each need their own flag and a value. With a flag missing or false, or
  // with an empty value, the part is left out together with its heading.
  const std::vector<Case> cases = {
      {"x", {}, {}, "x"},
      {"x", {"a", "b"}, {}, "x\n\n#a #b"},
      {"x", {"a"}, {"L", true, list, true}, "x\n\n🔗 分享链接：L\n\n📚 资源列表\n甲\n乙\n\n#a"},
      {"x", {}, {"L", std::nullopt, list, false}, "x"},
      {"x", {}, {"", true, std::vector<std::string>{}, true}, "x"},
      {"x", {}, {std::nullopt, true, std::nullopt, true}, "x"},
      // Already in the content (the UI composed it): not added twice.
      {"x 🔗 分享链接：L\n\n📚 资源列表\n甲", {}, {"L", true, list, true}, "x 🔗 分享链接：L\n\n📚 资源列表\n甲"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_note_body(c.content, c.tags, c.extras), c.body) << c.body;

  // The link and the list reach the page through the command.
  request.extras = {"https://pan.example/s/1", true, std::vector<std::string>{"资源一"}, true};
  ASSERT_TRUE(run().ok());
  ASSERT_EQ(fill_scripts.size(), 1u);
  EXPECT_TRUE(has(fill_scripts[0], R"(const content = "ab\n\n🔗 分享链接：https://pan.example/s/1\n\n📚 资源列表\n资源一";)"));
}

TEST_F(XiaohongshuPublisherTest, SelectorAndBodyFallbacksWithTheExactKeys) {
  // Leaves out the usual upload and title selectors, so the publisher has to go on to later
  // choices. The editor stays, because typing the body needs it once the script fill has failed.
  present = {".upload-input", ".title-input", "div[contenteditable='true']"};
  fills = false;
  request.content = "x\ny";
  request.tags = {"t"};
  request.images = {picture("lumdra-xhs-fallback.png")};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["message"], "小红书笔记发布成功");
  EXPECT_TRUE(console.contains(std::string(kTag) + "✅ 找到上传输入框: .upload-input"));
  EXPECT_TRUE(console.contains(std::string(kTag) + "✅ 找到标题输入框: .title-input"));
  EXPECT_TRUE(console.contains(std::string(kTag) + "JavaScript 方法失败，使用备用方法..."));
  EXPECT_TRUE(console.contains(std::string(kTag) + "✅ 找到正文输入框"));
  std::vector<std::string> keys = {"keyDown Escape", "keyUp Escape"};
  keys.insert(keys.end(), kClear.begin(), kClear.end());
  for (const auto& key : inserted("标题")) keys.push_back(key);
  // The body box is cleared on its own after the title has been typed, so the clearing keys appear
  // twice in the sequence.
  keys.insert(keys.end(), kClear.begin(), kClear.end());
  // The typed body includes the tags, just as the script version does. Its 7 characters include 3
  // newlines, which makes 13 entries.
  for (const auto& key : inserted("x\ny\n\n#t")) keys.push_back(key);
  EXPECT_EQ(typed(), keys);
}

TEST_F(XiaohongshuPublisherTest, FailureAnswers) {
  struct Case {
    const char* name;
    std::function<void(XiaohongshuPublisherTest&)> set;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"sign-in", [](auto& t) { t.login = true; }, "需要登录小红书账号，请在浏览器中完成登录"},
      {"no file input", [](auto& t) { t.present.erase("input[type='file']"); },
       R"(图片上传失败: InvalidResponse("未找到图片上传输入框"))"},
      {"picture vanished during the run",
       [](auto& t) {
         // The picture exists when the command starts and is removed at the first pause, so it
         // passes the early check for missing files and fails in the upload step.
         t.vanish = t.request.images[0];
       },
       R"(图片上传失败: InvalidResponse("没有有效的图片文件"))"},
      {"no title input", [](auto& t) { t.present.erase("input[placeholder*='标题']"); },
       R"(填写标题失败: InvalidResponse("未找到标题输入框"))"},
      {"no editor",
       [](auto& t) {
         // Failing the script fill alone would lead to typing, so the editor has to go as well.
         t.fills = false;
         t.present.erase("div[contenteditable='true']");
       },
       R"(填写正文失败: InvalidResponse("未找到正文输入框"))"},
      {"no publish button", [](auto& t) { t.button = false; }, R"(发布失败: InvalidResponse("未找到发布按钮"))"},
      {"tagging failed, the click is still tried", [](auto& t) { t.tag_fails = true; },
       R"(发布失败: InvalidResponse("元素未找到"))"},
      {"no confirmation", [](auto& t) { t.confirmed = false; }, "小红书笔记发布可能失败，请手动检查"},
      {"confirmation not readable", [](auto& t) { t.check_fails = true; }, "小红书笔记发布可能失败，请手动检查"},
      {"odd confirmation", [](auto& t) { t.confirmed = Json::object(); }, "小红书笔记发布可能失败，请手动检查"},
  };
  for (const auto& c : cases) {
    // Restores the state that the previous case changed, before the next setter runs.
    present = {"input[type='file']", "input[placeholder*='标题']", "div[contenteditable='true']"};
    login = false, fills = true, button = true, tag_fails = false, confirmed = true, check_fails = false;
    request.images = {picture("lumdra-xhs-case.png")};
    vanish.clear();
    // Has to follow the lines above: the vanishing case reads the first picture of the request,
    // and the reset would undo an earlier change.
    c.set(*this);
    // Runs at each pause. Once the file is gone, further removals do nothing, and an empty vanish
    // leaves the pictures alone.
    clock.on_sleep([this](browser::Millis) {
      if (!vanish.empty()) std::filesystem::remove(vanish);
    });
    auto reply = run();
    // These failures are replies with success false, not rejected commands, and so they raise no
    // events either.
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value()["success"], false) << c.name;
    EXPECT_EQ(reply.value()["note_url"], nullptr) << c.name;
    EXPECT_EQ(reply.value()["message"], c.message) << c.name;
  }
  EXPECT_TRUE(console.contains(std::string(kTag) + "⚠️ 需要登录小红书账号"));
  EXPECT_TRUE(console.contains(std::string(kTag) + R"(⚠️ 发布失败: InvalidResponse("未找到发布按钮"))"));
  EXPECT_TRUE(events.all().empty());

  // The sign-in page uploads and types nothing.
  const auto uploads = frames_of("DOM.setFileInputFiles").size();
  login = true;
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(frames_of("DOM.setFileInputFiles").size(), uploads);
  EXPECT_TRUE(typed().empty());
}

TEST_F(XiaohongshuPublisherTest, PicturesLeftOutAreNamed) {
  const std::string good = picture("lumdra-xhs-good.jpg");
  const std::string broken = picture("lumdra-xhs-broken.png");
  // One picture for each outcome: never found, uploaded, and refused by the endpoint. The note is
  // still posted and the reply names the two that are lacking.
  request.images = {"missing/nowhere.png", good, broken};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["success"], true);
  EXPECT_EQ(reply.value()["message"],
            "小红书笔记发布成功，但图片文件不存在，已跳过: missing/nowhere.png；图片上传失败，已跳过: " + broken +
                R"(（协议错误: CDP 错误: {"code":-32000,"message":"bad file"}）)")
      << reply.value()["message"];
  // Only the missing file becomes a warning event. The refused upload is reported in the reply.
  EXPECT_EQ(events.all(), std::vector<std::string>{"WARN ⚠️ 图片文件不存在，跳过: missing/nowhere.png"});
  // One picture per upload, in order.
  const auto uploads = frames_of("DOM.setFileInputFiles");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["files"], Json::array({good}));
  EXPECT_EQ(uploads[1]["files"], Json::array({broken}));
  // Numbering counts the pictures that were found: the broken one is third in the request but
  // second to be uploaded.
  EXPECT_TRUE(console.contains(std::string(kTag) + "上传第 2 张图片..."));

  // Only unresolved paths: no picture step, the note goes on.
  const int steps_before = console.count(std::string(kTag) + "开始上传图片...");
  request.images = {"missing/only.png"};
  reply = run();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["message"], "小红书笔记发布成功，但图片文件不存在，已跳过: missing/only.png");
  EXPECT_EQ(console.count(std::string(kTag) + "开始上传图片..."), steps_before);
  // One success line over both runs: the broken picture and the run without a picture step add
  // none.
  EXPECT_EQ(console.count(std::string(kTag) + "✅ 图片上传成功"), 1);
}

TEST_F(XiaohongshuPublisherTest, StopsAndDevtoolsFailures) {
  struct Case {
    const char* name;
    browser::Millis pause;  // the stop comes during the first pause of this length
    int nth;                // …or the nth one
    std::string outcome;    // a reply's message, or "reject: " and the rejection
  };
  // With one picture the pauses run 5, 2, 3, 0.5, 1, 2, 0.5 and 5 s. The second 2 s pause is
  // therefore the one before the body, and the second 5 s pause the one after the click. A new
  // wait of the same length in the publisher would shift these counts.
  const std::vector<Case> cases = {
      {"after navigating", browser::Millis(5000), 1, "reject: 发布小红书笔记失败: 协议错误: 已取消"},
      {"after the last picture", browser::Millis(3000), 1, "已取消"},
      {"before the body", browser::Millis(2000), 2, "已取消"},
      {"after the click", browser::Millis(5000), 2, std::string(kStoppedAfterClick)},
  };
  for (const auto& c : cases) {
    // Each case needs a picture, because the 3 s pause and the first of the 2 s pauses belong to
    // its upload.
    request.images = {picture("lumdra-xhs-stop.png")};
    int seen = 0;
    clock.on_sleep([&](browser::Millis d) {
      // seen goes up only for pauses of the chosen length, since the second half is skipped for
      // the others. It matches nth once, so a run is stopped once.
      if (d == c.pause && ++seen == c.nth) browser::browser_automation_cancel();
    });
    auto reply = run();
    // The prefix separates the two kinds of outcome: a stop after navigating rejects the command
    // and logs an error, while later stops are replies with success false.
    if (c.outcome.starts_with("reject: ")) {
      ASSERT_FALSE(reply.ok()) << c.name;
      EXPECT_EQ("reject: " + reply.error(), c.outcome) << c.name;
      EXPECT_EQ(events.all().back(), "ERROR " + reply.error()) << c.name;
    } else {
      ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
      EXPECT_EQ(reply.value()["success"], false) << c.name;
      EXPECT_EQ(reply.value()["message"], c.outcome) << c.name;
    }
  }

  // A failed navigation and a failed sign-in check reject.
  clock.on_sleep([](browser::Millis) {});
  // The handler stays replaced from here on, so runs that need a working navigation must come
  // before it.
  fake.on_method("Page.navigate", [](const Json& c) { return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}}); });
  auto reply = run();
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error().starts_with("发布小红书笔记失败: 协议错误: CDP 错误: ")) << reply.error();
  EXPECT_EQ(events.all().back(), "ERROR " + reply.error());
}

}  // namespace
}  // namespace lumdra::publish
