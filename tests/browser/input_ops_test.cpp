// Page, element and input operations against the scripted fake endpoint:
// the frames they send, how they read replies, and their failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/json_arrays.hpp"
#include "browser/automation_control.hpp"
#include "browser/input_ops.hpp"
#include "browser/page_ops.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"

namespace lumdra::browser {
namespace {

using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

// A Runtime.evaluate reply carrying `value` as the browser sends it.
FakeDevtools::Action evaluated(const Json& command, Json value) {
  // reply() puts its second argument under the frame's "result", so the value ends up at
  // result.result.value. The type says "object" even for true or false; these tests depend on the
  // value alone.
  return FakeDevtools::reply(command, {{"result", {{"type", "object"}, {"value", std::move(value)}}}});
}

// Gives each test a connected client, a manual clock and a fake page on which everything succeeds.
// Tests make one step fail by registering their own handler for that method, which replaces the
// one set here.
class InputOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_automation_cancel();
    // A page with one element: scrolls succeed, the click point is (100, 50).
    fake.on_method("Runtime.evaluate", [this](const Json& command) {
      // Scripts are recognised by the calls they contain, in this order, so one that scrolls is
      // answered as a scroll whatever else it holds. Anything unrecognised is treated as a lookup
      // that found an INPUT.
      const std::string script = command["params"]["expression"];
      scripts.push_back(script);
      if (script.find("scrollIntoView") != std::string::npos) return evaluated(command, true);
      if (script.find("getBoundingClientRect") != std::string::npos) return evaluated(command, point);
      if (script.find("dispatchEvent") != std::string::npos) return evaluated(command, {{"success", true}});
      return evaluated(command, {{"found", true}, {"tagName", "INPUT"}});
    });
    CdpOptions options;
    options.clock = &clock;
    options.log = log.sink();
    auto connected = cdp_connect(fake.ws_url(), options);
    ASSERT_TRUE(connected.ok());
    client = connected.value();
  }
  void TearDown() override { reset_automation_cancel(); }

  // The input frames sent after the connect, as "method type/text".
  std::vector<std::string> input_frames() const {
    std::vector<std::string> out;
    // Frames that are not input, such as the scripts run before a click, are left out, so the
    // lists show just what the user would have done.
    for (const auto& f : fake.frames_after_enables()) {
      const std::string method = f["method"];
      if (method == "Input.insertText") out.push_back("insert " + f["params"]["text"].get<std::string>());
      if (method == "Input.dispatchKeyEvent") {
        out.push_back(f["params"]["type"].get<std::string>() + " " + f["params"]["key"].get<std::string>());
      }
      if (method == "Input.dispatchMouseEvent") out.push_back(f["params"]["type"].get<std::string>());
    }
    return out;
  }

  FakeDevtools fake;
  ManualClock clock;
  LogLines log;
  std::shared_ptr<CdpClient> client;
  std::vector<std::string> scripts;
  // The handler reads this on each call, so a test moves the click point, or removes part of it,
  // by changing this member.
  Json point = {{"found", true}, {"x", 100}, {"y", 50}, {"width", 20}, {"height", 10}};
};

TEST_F(InputOpsTest, TypingSendsTheExactFrameSequence) {
  ASSERT_TRUE(cdp_type_text(*client, "#box", "ab\ncd").ok());
  // The click gives the field focus, Ctrl+A and Backspace empty it, and then the characters follow
  // one by one. A line break is sent twice over, as inserted text and as an Enter stroke.
  const std::vector<std::string> expected = {
      "mouseMoved", "mousePressed", "mouseReleased", "keyDown a",    "keyUp a",  "keyDown Backspace",
      "keyUp Backspace", "insert a",  "insert b",     "insert \n",   "keyDown Enter", "keyUp Enter",
      "insert c",   "insert d"};
  EXPECT_EQ(input_frames(), expected);
  // Select all carries Ctrl; the other strokes carry no modifiers.
  const auto frames = fake.frames_after_enables();
  // find_if stops at the first match, which is the keyDown of the stroke; its keyUp comes later.
  const auto select = std::find_if(frames.begin(), frames.end(), [](const Json& f) {
    return f["method"] == "Input.dispatchKeyEvent" && f["params"]["key"] == "a";
  });
  ASSERT_NE(select, frames.end());
  // Frames arrive with their members by name; compare them in that order.
  EXPECT_EQ(dump_sorted((*select)["params"]),
            dump_sorted({{"type", "keyDown"}, {"key", "a"}, {"code", "KeyA"}, {"windowsVirtualKeyCode", 65}, {"modifiers", 2}}));
  const auto enter = std::find_if(frames.begin(), frames.end(), [](const Json& f) {
    return f["method"] == "Input.dispatchKeyEvent" && f["params"]["key"] == "Enter";
  });
  // The whole params object is compared, so a "modifiers" of 0 would fail here as well.
  EXPECT_EQ(dump_sorted((*enter)["params"]),
            dump_sorted({{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}}));
  // Five counts the line break too: a, b, newline, c, d.
  EXPECT_TRUE(log.contains("[CDP Client] 输入文本到选择器: #box, 文本长度: 5"));
}

TEST_F(InputOpsTest, TypingChineseInsertsOneCharacterAtATimeAndPausesEveryTwentieth) {
  ASSERT_TRUE(cdp_type_text(*client, "#box", "中文").ok());
  EXPECT_EQ(input_frames(), (std::vector<std::string>{"mouseMoved", "mousePressed", "mouseReleased", "keyDown a", "keyUp a",
                                                      "keyDown Backspace", "keyUp Backspace", "insert 中", "insert 文"}));
  // The log counts UTF-8 bytes, three for each of these two characters, while the inserts go by
  // character. Splitting by byte would send broken text.
  EXPECT_TRUE(log.contains("文本长度: 6"));

  // The clock keeps the sleeps of the whole test, including those of the first typing, so the
  // second run is read from this offset on.
  const auto before = clock.sleeps().size();
  ASSERT_TRUE(cdp_type_text(*client, "#box", std::string(40, 'x')).ok());
  const auto sleeps = clock.sleeps();
  // Click pauses 200, 50, 50, 100; then 150, 50, 80; then one pause per character; then 200.
  const std::vector<Millis> head(sleeps.begin() + before, sleeps.begin() + before + 7);
  EXPECT_EQ(head, (std::vector<Millis>{Millis(200), Millis(50), Millis(50), Millis(100), Millis(150), Millis(50), Millis(80)}));
  for (int i = 0; i < 40; ++i) {
    // 35 ms after the 20th and the 40th character, at i = 19 and i = 39, and 8 ms after the
    // others: 38 times 8 plus 2 times 35 makes 374 ms for the forty.
    EXPECT_EQ(sleeps[before + 7 + i], Millis((i + 1) % 20 == 0 ? 35 : 8)) << i;
  }
  EXPECT_EQ(sleeps.back(), Millis(200));
}

TEST_F(InputOpsTest, TypingStopsAtTheFirstFailingCommandAndReportsIt) {
  int inserts = 0;
  fake.on_method("Input.insertText", [&](const Json& command) {
    // The first character goes in and the second is refused. A count of 2 afterwards shows that
    // "c" was never sent, so the field is left with part of the text.
    if (++inserts == 2) return FakeDevtools::error(command, {{"code", -32000}, {"message", "no focus"}});
    return FakeDevtools::reply(command);
  });
  auto typed = cdp_type_text(*client, "#box", "abc");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), CdpError::protocol(R"(CDP 错误: {"code":-32000,"message":"no focus"})"));
  EXPECT_EQ(inserts, 2);
  EXPECT_FALSE(log.contains("文本输入完成"));

  // A cancel while typing is reported, never success.
  inserts = 0;
  fake.on_method("Input.insertText", [&](const Json& command) {
    // The cancel arrives while the first character is being handled. Whether the wait or the next
    // send notices it first, the caller must get the cancelled error.
    if (++inserts == 1) browser_automation_cancel();
    return FakeDevtools::reply(command);
  });
  auto cancelled = cdp_type_text(*client, "#box", "abc");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), CdpError::cancelled());
}

TEST_F(InputOpsTest, ClicksLandWithinTwoPixelsOfTheReportedPoint) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cdp_click(*client, "#b").ok());
  // From here on the position reply has no x. The click still goes ahead, with x taken as 0.
  point.erase("x");
  ASSERT_TRUE(cdp_click(*client, "#b").ok());
  std::vector<Json> moves;
  for (const auto& f : fake.frames_after_enables()) {
    if (f["method"] == "Input.dispatchMouseEvent") moves.push_back(f["params"]);
  }
  // Six clicks of three frames each: move, press, release.
  ASSERT_EQ(moves.size(), 18u);
  for (std::size_t i = 0; i < moves.size(); ++i) {
    // Frames 0 to 14 come from the five clicks at x = 100; the last three belong to the click
    // without an x.
    const double x0 = i < 15 ? 100 : 0;
    // The offset is at least -2 and less than 2, so x = 100 allows 98 up to but not including 102.
    // The position varies within that range, which is why no exact value is compared.
    EXPECT_GE(moves[i]["x"].get<double>(), x0 - 2);
    EXPECT_LT(moves[i]["x"].get<double>(), x0 + 2);
    EXPECT_GE(moves[i]["y"].get<double>(), 48);
    EXPECT_LT(moves[i]["y"].get<double>(), 52);
  }
  EXPECT_EQ(moves[0].size(), 5u);  // type, x, y, button, buttons
  EXPECT_EQ(moves[0]["button"], "none");
  EXPECT_EQ(moves[1]["clickCount"], 1);
  // The button counts as held in the press frame and no longer in the release frame.
  EXPECT_EQ(moves[1]["buttons"], 1);
  EXPECT_EQ(moves[2]["buttons"], 0);
}

TEST_F(InputOpsTest, ClickFailuresNameWhatWasMissing) {
  struct Case {
    Json value;  // the position script's value; null: no value at all
    std::string text;
  };
  // Three different failures: the reply has no value, the value has no "found" member, or "found"
  // is false. Each has its own text, so a caller can tell a broken reply from a missing element.
  const Case cases[] = {
      {Json(), "无法获取位置信息"},
      {Json({{"x", 1}}), "无法解析位置信息"},
      {Json({{"found", false}}), "元素未找到"},
  };
  for (const auto& c : cases) {
    fake.on_method("Runtime.evaluate", [&](const Json& command) {
      const std::string script = command["params"]["expression"];
      // The scroll reports failure in all three cases, and the click goes on to ask for the
      // position. That is why the error comes from the position step while the failed scroll
      // leaves just a warning in the log.
      if (script.find("scrollIntoView") != std::string::npos) return evaluated(command, false);
      if (c.value.is_null()) return FakeDevtools::reply(command, {{"result", {{"type", "undefined"}}}});
      return evaluated(command, c.value);
    });
    auto clicked = cdp_click(*client, "#gone");
    ASSERT_FALSE(clicked.ok());
    EXPECT_EQ(clicked.error(), CdpError::invalid_response(c.text));
  }
  EXPECT_TRUE(log.contains("[CDP Client] ⚠️ 滚动失败：元素未找到（继续尝试点击）"));
}

TEST_F(InputOpsTest, SelectorsAreEscapedSoTheyCannotLeaveTheLiteral) {
  EXPECT_EQ(escape_selector("a[title='x']"), "a[title=\\'x\\']");
  EXPECT_EQ(escape_selector(R"(a[title="x"])"), R"(a[title=\"x\"])");
  // The input is x, a backslash and a quote; each of the last two gains a backslash of its own.
  // Escaping quotes first and backslashes second would double the quote's new backslash too,
  // leaving the quote free to end the literal.
  EXPECT_EQ(escape_selector(R"(x\')"), R"(x\\\')");
  fake.on_method("Runtime.evaluate", [&](const Json& command) {
    scripts.push_back(command["params"]["expression"]);
    return evaluated(command, {{"ok", false}});
  });
  auto rect = cdp_element_rect(*client, "a[title='x']");
  ASSERT_FALSE(rect.ok());
  // Error texts show the selector as the caller wrote it; the escaped form appears just inside the
  // script.
  EXPECT_EQ(rect.error(), CdpError::invalid_response("无法获取元素 rect: a[title='x']"));
  EXPECT_NE(scripts.back().find("querySelector('a[title=\\'x\\']')"), std::string::npos) << scripts.back();
}

// The step a script names is what the scripted endpoints answer by.
TEST_F(InputOpsTest, ElementScriptsNameTheirStepAndSelector) {
  ASSERT_TRUE(cdp_element_exists(*client, "#a").ok());
  ASSERT_TRUE(cdp_click(*client, "div[data-x='1'] > b").ok());
  (void)cdp_element_rect(*client, "#r");
  std::vector<std::string> steps;
  // The fixture's handler recorded the scripts in the order they ran. script_step reads the step
  // and the selector back from the comment at the start of each.
  for (const auto& script : scripts) {
    const auto [step, selector] = script_step(script);
    steps.push_back(step + " " + selector);
  }
  // Three calls give four scripts, because a click runs one to scroll and one to find the centre.
  // The selector in the comment is not escaped.
  const std::vector<std::string> expected = {"exists #a", "scroll div[data-x='1'] > b", "centre div[data-x='1'] > b",
                                             "rect #r"};
  EXPECT_EQ(steps, expected);

  // A selector cannot end the comment early; an unnamed script names nothing.
  const std::string named = named_script("exists", "1", "a*/b");
  // The space put between * and / keeps the comment open, so the script after it still runs.
  // Reading the name back gives "a* /b", not the selector that went in.
  EXPECT_EQ(named, "/* exists: a* /b */ 1");
  EXPECT_EQ(script_step(named).selector, "a* /b");
  EXPECT_EQ(script_step(named_script("ready", "true")).step, "ready");
  EXPECT_TRUE(script_step(named_script("ready", "true")).selector.empty());
  // A script that does not start with a named comment, or whose comment is never closed, gives an
  // empty step and not an error.
  EXPECT_TRUE(script_step("(() => 1)()").step.empty());
  EXPECT_TRUE(script_step("/* unclosed").step.empty());
}

TEST_F(InputOpsTest, RectanglesAndScreenshotsAreReadFromTheirReplies) {
  struct Case {
    Json value;
    std::string error;  // "" = success
  };
  // Types are checked strictly: x as the string "1" counts as missing, and "ok" must be the
  // boolean true, not the text. Members are checked in order, so the third row names x although
  // width and height are absent too.
  const Case cases[] = {
      {{{"ok", true}, {"x", 1}, {"y", 2.5}, {"width", 30}, {"height", 40}}, ""},
      {{{"ok", true}, {"x", 1}, {"y", 2}, {"height", 40}}, "rect 缺少 width"},
      {{{"ok", true}, {"x", "1"}, {"y", 2}}, "rect 缺少 x"},
      {{{"ok", "true"}}, "无法获取元素 rect: #r"},
  };
  for (const auto& c : cases) {
    fake.on_method("Runtime.evaluate", [&](const Json& command) { return evaluated(command, c.value); });
    auto rect = cdp_element_rect(*client, "#r");
    if (c.error.empty()) {
      ASSERT_TRUE(rect.ok());
      EXPECT_EQ(rect->y, 2.5);
      EXPECT_EQ(rect->height, 40);
    } else {
      ASSERT_FALSE(rect.ok());
      EXPECT_EQ(rect.error(), CdpError::invalid_response(c.error));
    }
  }
  fake.on_method("Page.captureScreenshot", [](const Json& command) { return FakeDevtools::reply(command, {{"data", "not base64!"}}); });
  // The image data is handed on as it came, without a check that it is base64; decoding is left to
  // the caller.
  auto shot = cdp_screenshot(*client, {1, 2, 3, 4, 1});
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(*shot, "not base64!");
  // The five numbers of the clip are x, y, width, height and scale, in that order.
  EXPECT_EQ(dump_sorted(fake.frames().back()["params"]),
            dump_sorted({{"format", "png"},
                         {"fromSurface", true},
                         {"clip", {{"x", 1.0}, {"y", 2.0}, {"width", 3.0}, {"height", 4.0}, {"scale", 1.0}}}}));
  fake.on_method("Page.captureScreenshot", [](const Json& command) { return FakeDevtools::reply(command); });
  EXPECT_EQ(cdp_screenshot(*client, {}).error(), CdpError::invalid_response("截图响应缺少 data 字段"));

  // A reply that holds just an id is a success for send_command, as the client's own tests show.
  // cdp_evaluate is stricter and needs a result.
  fake.on_method("Runtime.evaluate", [](const Json& command) { return FakeDevtools::Action{{Json({{"id", command["id"]}}).dump()}, false}; });
  EXPECT_EQ(cdp_evaluate(*client, "1").error(), CdpError::invalid_response("响应中没有 result 字段"));
  // Accepts a bare true or a true under result.value. The text "true", a missing value and null
  // all count as false.
  EXPECT_TRUE(eval_result_value(Json(true)));
  EXPECT_TRUE(eval_result_value(Json::parse(R"({"result":{"value":true}})")));
  EXPECT_FALSE(eval_result_value(Json::parse(R"({"result":{"value":"true"}})")));
  EXPECT_FALSE(eval_result_value(Json::parse(R"({"result":{}})")));
  EXPECT_FALSE(eval_result_value(Json()));
}

TEST_F(InputOpsTest, WaitingForAMissingElementChecksEveryTenthOfASecondUntilTheTimeOut) {
  fake.on_method("Runtime.evaluate", [](const Json& command) { return evaluated(command, {{"found", false}}); });
  auto waited = cdp_wait_for_element(*client, "#later", 3000);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), CdpError::timeout("等待元素超时: #later"));
  // The list also holds the pause made while connecting, so 100 ms entries alone are counted.
  // After the check at 3000 ms the limit is reached but not passed, so one more pause and check
  // follow: 32 checks with 31 pauses between them.
  const auto sleeps = clock.sleeps();
  // Checks at 0, 100, … 3100 ms: the time-out is over once more than 3000 ms have passed.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), Millis(100)), 31);

  int checks = 0;
  // Found on the third check, and the wait must end there without another. The count is compared
  // before the next call, which would raise it again.
  fake.on_method("Runtime.evaluate", [&](const Json& command) { return evaluated(command, {{"found", ++checks >= 3}}); });
  ASSERT_TRUE(cdp_wait_for_element(*client, "#later", 3000).ok());
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(cdp_element_exists(*client, "#x").ok(), true);
  fake.on_method("Runtime.evaluate", [](const Json& command) { return evaluated(command, {{"found", false}}); });
  EXPECT_EQ(cdp_element_exists(*client, "#x").error(), CdpError::invalid_response("未找到元素: #x"));
}

TEST_F(InputOpsTest, UploadingSendsCanonicalPathsAndFailsOnAMissingInput) {
  testing::TempFolder dir;
  const auto file = dir.path() / "a.png";
  std::ofstream(file) << "png";
  const auto cwd = std::filesystem::current_path();
  // Relative names are resolved against the working folder. That folder belongs to the whole
  // process, so it is put back right after the call and before any check.
  std::filesystem::current_path(dir.path());
  const auto list = upload_file_list({"a.png", "missing.png", "/abs/b.png"});
  std::filesystem::current_path(cwd);
  // A name that exists becomes its canonical path, while one that cannot be resolved is passed on
  // unchanged and not dropped. The expected path goes through canonical() as well, in case the
  // temporary folder sits behind a link.
  EXPECT_EQ(list, (std::vector<std::string>{std::filesystem::canonical(file).string(), "missing.png", "/abs/b.png"}));
  // An empty list must become [] and not null.
  EXPECT_EQ(json_string_array({}), Json::array());

  fake.on_method("DOM.getDocument", [](const Json& c) { return FakeDevtools::reply(c, {{"root", {{"nodeId", 1}}}}); });
  // The node ids differ on purpose of the check: the document is 1 and the input is 7, so the
  // files must be set on 7.
  fake.on_method("DOM.querySelector", [](const Json& c) { return FakeDevtools::reply(c, {{"nodeId", 7}}); });
  ASSERT_TRUE(cdp_upload_files(*client, "input[type=file]", {"/abs/b.png", "/abs/c.png"}).ok());
  // Copied before the failing uploads below, so the frames examined here belong to the successful
  // one alone.
  const auto frames = fake.frames_after_enables();
  const auto set = std::find_if(frames.begin(), frames.end(), [](const Json& f) { return f["method"] == "DOM.setFileInputFiles"; });
  ASSERT_NE(set, frames.end());
  EXPECT_EQ(dump_sorted((*set)["params"]), dump_sorted({{"nodeId", 7}, {"files", {"/abs/b.png", "/abs/c.png"}}}));
  // The upload clicks nothing, and the one key stroke it sends is Escape.
  EXPECT_EQ(input_frames(), (std::vector<std::string>{"keyDown Escape", "keyUp Escape"}));
  EXPECT_TRUE(log.contains("[CDP Client] ✅ 已触发 change 事件"));

  // A node id of 0 stands for no match. The reply itself is a success, so the upload has to check
  // the id before it sets any files.
  fake.on_method("DOM.querySelector", [](const Json& c) { return FakeDevtools::reply(c, {{"nodeId", 0}}); });
  auto missing = cdp_upload_files(*client, "#nope", {"/abs/b.png"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), CdpError::invalid_response("未找到文件输入元素: #nope"));
  EXPECT_TRUE(log.contains("[CDP Client] ⚠️ DOM.querySelector 返回 nodeId 为 0，可能元素不存在"));
  EXPECT_TRUE(log.contains("[CDP Client] ❌ 无法获取文件输入元素的 nodeId"));

  fake.on_method("DOM.getDocument", [](const Json& c) { return FakeDevtools::reply(c, {{"root", {{"nodeId", 0}}}}); });
  // The document is looked up before the input: querySelector still answers 0, yet the error is
  // about the document. The empty file list is not refused ahead of that lookup.
  EXPECT_EQ(cdp_upload_files(*client, "#f", {}).error(), CdpError::invalid_response("无法获取 document nodeId"));
}

}  // namespace
}  // namespace lumdra::browser
