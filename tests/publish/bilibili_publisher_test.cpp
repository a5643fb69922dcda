// The Bilibili command against the scripted DevTools endpoint on a manual
// clock: the content split, the exact key and mouse events of the input
// operations with their pauses, the run's failure replies and fallbacks, the
// publish-button stages, the pictures and the cancel points.
#include <gtest/gtest.h>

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
#include "publish/bilibili/bilibili_publisher.hpp"
#include "publish/bilibili/bilibili_scripts.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using browser::Millis;
using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

using testing_support::Events;
using testing_support::evaluated;
using testing_support::has;

// The key rows as the endpoint receives them (keys sorted).
const std::string kSelectAllDown = R"(key {"code":"KeyA","key":"a","modifiers":2,"type":"keyDown","windowsVirtualKeyCode":65})";
const std::string kSelectAllUp = R"(key {"code":"KeyA","key":"a","modifiers":2,"type":"keyUp","windowsVirtualKeyCode":65})";
const std::string kDeleteDown = R"(key {"code":"Backspace","key":"Backspace","type":"keyDown","windowsVirtualKeyCode":8})";
const std::string kDeleteUp = R"(key {"code":"Backspace","key":"Backspace","type":"keyUp","windowsVirtualKeyCode":8})";
const std::string kEndDown = R"(key {"code":"End","key":"End","modifiers":2,"type":"keyDown","windowsVirtualKeyCode":35})";
const std::string kEndUp = R"(key {"code":"End","key":"End","modifiers":2,"type":"keyUp","windowsVirtualKeyCode":35})";
// A line feed has two wire forms. type_with_keys() sends this raw form, which carries no text,
// while append_block() sends kTextEnter, which carries a carriage return in text and
// unmodifiedText. Both end with the same kEnterUp, so a mix-up between the two operations shows in
// the key-down row alone.
const std::string kRawEnter = R"(key {"code":"Enter","key":"Enter","type":"rawKeyDown","windowsVirtualKeyCode":13})";
const std::string kTextEnter =
    R"(key {"code":"Enter","key":"Enter","text":"\r","type":"keyDown","unmodifiedText":"\r","windowsVirtualKeyCode":13})";
const std::string kEnterUp = R"(key {"code":"Enter","key":"Enter","type":"keyUp","windowsVirtualKeyCode":13})";

// The complete error of a run that is stopped before the publish click. The same text follows
// "ERROR " in the event log. A stop after the click gives kStoppedAfterClick as a reply instead.
const std::string kStopped = "发布 B 站专栏文章失败: 协议错误: 已取消";
// said() uses this prefix to pick the publisher's lines out of the shared console and strips it,
// so expected lines in the tests are written without it.
const std::string kTag = "[Bilibili Publisher] ";
// Besides being the expected navigation target, this address is part of the console line that
// marks where a run's own pauses begin, so the on_sleep hook depends on its exact text.
const std::string kEditor = "https://member.bilibili.com/platform/upload/text/new-edit";

// Fixture that plays the page's side of the publisher. Every Runtime.evaluate is identified by its
// step name and answered from `answers`, or refused if the name is in `failing`, so a test
// describes a page by editing those two before it acts. run() drives the complete command, while
// publisher() gives one object for calling single operations. Console lines and input frames pile
// up over a whole test, but scripts, bodies, polls and run_sleeps start afresh with each run().
class BilibiliPublisherTest : public testing_support::FakeEndpointTest {
 public:
  BilibiliPublisherTest() : FakeEndpointTest("bilibili-test") {}
  void SetUp() override {
    // The stop flag lives outside the fixture, and tests here leave it raised, for example the one
    // that stops typing at the third character. Without this reset the next test would start out
    // cancelled.
    browser::reset_automation_cancel();
    fake.on_method("Runtime.evaluate", [this](const Json& command) {
      const std::string script = command["params"]["expression"];
      const std::string name = browser::script_step(script).step;
      std::lock_guard lock(m);
      // Recorded before the answer is chosen, so evaluations() also counts calls that are then
      // refused through `failing`.
      scripts.push_back(name);
      // These two scripts have run data embedded in them (the title literal, the picture bytes and
      // file name), so their full text is kept for the tests to search.
      if (name == "set title" || name == "paste picture") bodies[name].push_back(script);
      // Checked first, so a name in `failing` wins over its entry in `answers`, and a case can
      // break one step without removing its answer.
      if (failing.contains(name)) return FakeDevtools::error(command, {{"code", -32000}, {"message", "gone"}});
      // With not_ready_polls at 3, polls counts 1, 2, 3 and answers false, then 4 > 3 answers
      // true. At 0 the first poll already succeeds.
      if (name == "ready") return evaluated(command, ++polls > not_ready_polls);
      // A step with no prepared answer gets null rather than an error, so such a script evaluates
      // normally but yields nothing usable.
      if (!answers.contains(name)) return evaluated(command, nullptr);
      return evaluated(command, answers[name]);
    });
    // The default page takes the straight path: both fields can be clicked, the preferred button
    // is enabled and there is no confirmation dialog. The keyword search finds nothing by default,
    // so a test that takes the preferred button away ends in failure unless it supplies another
    // hit.
    answers = {
        {"title point", {{"found", true}, {"x", 100}, {"y", 20.5}}},
        {"set title", true},
        {"body point", {{"found", true}, {"x", 40}, {"y", 90}}},
        {"focus visible editor", true},
        {"focus first editor", true},
        {"paste picture", true},
        {"preferred button", {{"found", true}, {"text", "发布"}, {"disabled", false}, {"x", 640}, {"y", 412.5}}},
        {"keyword button", {{"found", false}}},
        {"candidates", Json::array()},
        {"confirm button", {{"found", false}}},
    };
    request.edge_config = config;
    // Title, content and tags have lengths 1, 2 and 3, so the three length lines on the console
    // cannot be swapped without a test noticing.
    request.title = "T";
    request.content = "ab";
    request.tags = {"x", "y", "z"};
    // The run's own pauses: those after its navigation line.
    clock.on_sleep([this](Millis d) {
      // The console keeps the lines of earlier runs, so the count is compared with the one taken
      // at the start of this run. Pauses from starting the browser come before the line and are
      // left out of both run_sleeps and stop_at.
      if (console.count(kTag + "导航到编辑页面: " + kEditor) <= navigations) return;
      {
        std::lock_guard lock(m);
        run_sleeps.push_back(d);
      }
      // Called after the lock is released, because `m` is not recursive and a hook that used
      // evaluations() would otherwise block on itself. The pause is already recorded, so the one
      // at which a stop is raised is included in run_sleeps.
      if (stop_at) stop_at(d);
    });
  }
  // Runs the command once with the current request and page answers. Only the per-run records are
  // cleared. `answers`, `failing` and not_ready_polls keep their values, and the console and
  // inputs() go on growing, so a test with several runs takes an offset before the later ones.
  Result<Json> run() {
    {
      std::lock_guard lock(m);
      polls = 0;
      scripts.clear();
      bodies.clear();
      run_sleeps.clear();
    }
    // Must be taken before the command starts: the hook waits for the count to rise above this
    // value, and a later reading would already include this run's own line and drop its pauses.
    navigations = console.count(kTag + "导航到编辑页面: " + kEditor);
    return post_article_with(request, env);
  }

  // A publisher on its own connection, for the operations one by one.
  BilibiliPublisher& publisher() {
    // Connects on the first call and returns the same object afterwards, so the operations of a
    // test share one connection and one growing list of frames. The request's fields are passed in
    // at that first call.
    if (!client) {
      auto connected = browser::cdp_connect(fake.ws_url(), env.cdp);
      EXPECT_TRUE(connected.ok());
      client = connected.value();
      single = std::make_unique<BilibiliPublisher>(*client, clock, console.sink(), request.title, request.content,
                                                   request.tags, request.image_paths);
    }
    return *single;
  }

  // The input frames after the connect: "key <params>", "insert <text>",
  // "mouse <type> <x> <y>".
  std::vector<std::string> inputs() const {
    // Keeps the order in which the endpoint received the frames and skips other methods, so keys,
    // insertions and clicks can be compared as one sequence.
    std::vector<std::string> out;
    for (const auto& f : fake.frames_after_enables()) {
      const std::string method = f["method"];
      const Json& p = f["params"];
      if (method == "Input.dispatchKeyEvent") out.push_back("key " + p.dump());
      if (method == "Input.insertText") out.push_back("insert " + p["text"].get<std::string>());
      if (method == "Input.dispatchMouseEvent") {
        // dump() keeps the number's JSON form: a whole coordinate sent as a double reads "12.0",
        // not "12". click_at() formats its expectation the same way.
        out.push_back("mouse " + p["type"].get<std::string>() + " " + p["x"].dump() + " " + p["y"].dump());
      }
    }
    return out;
  }

  // The console lines without their tag, from `first` on.
  std::vector<std::string> said(std::size_t first = 0) const {
    // `first` indexes the complete console, untagged lines included, so callers pass an earlier
    // console.lines().size() and not the size of an earlier said().
    std::vector<std::string> out;
    const auto lines = console.lines();
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (lines[i].starts_with(kTag)) out.push_back(lines[i].substr(kTag.size()));
    }
    return out;
  }

  // Whether the lines appear in this order (others may stand between).
  bool in_order(const std::vector<std::string>& expected) const {
    const auto lines = said();
    std::size_t at = 0;
    // Adds 1 when the line equals the next expected one and 0 otherwise. For expected {A, B} and
    // lines A, X, B, `at` goes 1, 1, 2 and the result is true. The bound is tested first, so
    // nothing is read past the end once all have matched. The search covers the console from the
    // start of the test, not just the last run.
    for (const auto& line : lines) at += at < expected.size() && line == expected[at];
    return at == expected.size();
  }

  std::vector<Millis> sleeps_from(std::size_t first) const {
    const auto all = clock.sleeps();
    // The min() keeps the start inside the list, so an offset past the end gives an empty result
    // instead of an invalid range.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }

  int evaluations(const std::string& name) {
    std::lock_guard lock(m);
    return static_cast<int>(std::count(scripts.begin(), scripts.end(), name));
  }

  BilibiliRequest request;
  // Declared before `single` and therefore destroyed after it, so the connection outlives the
  // publisher built on it.
  std::shared_ptr<browser::CdpClient> client;
  std::unique_ptr<BilibiliPublisher> single;

  // The evaluate handler holds this for its whole length, as it reads `answers` and `failing` and
  // writes scripts, bodies and polls. The pause hook takes it for run_sleeps.
  std::mutex m;
  // Step name to the value the page returns for it. Replace an entry to describe another page. The
  // "ready" step is answered from the poll counters instead.
  std::map<std::string, Json> answers;
  std::set<std::string> failing;
  std::map<std::string, std::vector<std::string>> bodies;
  std::vector<std::string> scripts;
  int polls = 0;
  // How many readiness polls are answered false before the first true one, counted anew in each
  // run.
  int not_ready_polls = 0;
  int navigations = 0;
  std::vector<Millis> run_sleeps;
  // Optional hook that gets each pause following the navigation line. The stop test uses it to
  // raise a cancel at one chosen pause.
  std::function<void(Millis)> stop_at;
};

TEST(BilibiliContent, SplitsAtItsTwoMarkers) {
  struct Case {
    const char* name;
    std::string content;
    std::string body;
    std::optional<std::string> link;
    std::optional<std::string> list;
  };
  const std::vector<Case> cases = {
      {"no marker", "  正文\r\n第二行 \n\n", "  正文\n第二行", std::nullopt, std::nullopt},
      {"both, CR LF", "T\r\n\r\n🔗 分享链接：L\r\n\r\n📚 资源列表\r\nA\r\nB\r\n", "T", "🔗 分享链接：L",
       "📚 资源列表\nA\nB"},
      {"link after the list", "T\n\n📚 资源列表\nA 🔗 L", "T", std::nullopt, "📚 资源列表\nA 🔗 L"},
      {"link only, lone CR", "T\r🔗 L\u3000", "T", "🔗 L", std::nullopt},
      {"only a list", "📚 资源列表\nA", "", std::nullopt, "📚 资源列表\nA"},
      {"empty", "", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parts = BilibiliPublisher::split_content(c.content);
    EXPECT_EQ(parts.body, c.body) << c.name;
    EXPECT_EQ(parts.share_link_block, c.link) << c.name;
    EXPECT_EQ(parts.resource_list_block, c.list) << c.name;
  }
}

TEST(BilibiliContent, PictureTypesAndAnswerRendering) {
  // The extension decides both results and its case does not matter: "b.JPG" gives image.jpg with
  // image/jpeg. The file's own stem is dropped. An extension outside the known ones, or none, is
  // treated as PNG.
  const std::vector<std::tuple<std::string, std::string, std::string>> pictures = {
      {"/p/a.png", "image.png", "image/png"},     {"/p/b.JPG", "image.jpg", "image/jpeg"},
      {"c.jpeg", "image.jpeg", "image/jpeg"},     {"d.webp", "image.webp", "image/webp"},
      {"e.gif", "image.gif", "image/gif"},        {"f.tiff", "image.png", "image/png"},
      {"/p/noext", "image.png", "image/png"},
  };
  for (const auto& [path, name, type] : pictures) {
    EXPECT_EQ(pasted_picture(path).name, name) << path;
    EXPECT_EQ(pasted_picture(path).type, type) << path;
  }
  // This rendering wraps each value in a word for its type, escapes quotes inside strings and
  // writes an empty array as "Array []". The publisher's console line for a paste result uses it,
  // so a change here also shows there.
  EXPECT_EQ(debug_json(Json::parse(R"({"result":{"type":"boolean","value":true}})")),
            R"(Object {"result": Object {"type": String("boolean"), "value": Bool(true)}})");
  EXPECT_EQ(debug_json(Json::parse(R"([null, 1, 2.5, "a\"b", false, []])")),
            R"(Array [Null, Number(1), Number(2.5), String("a\"b"), Bool(false), Array []])");
}

TEST_F(BilibiliPublisherTest, TypingAndAppendingSendTheExactKeysAndPauses) {
  struct Case {
    const char* name;
    std::function<browser::CdpResult<void>(BilibiliPublisher&)> op;
    std::vector<std::string> keys;
    std::vector<Millis> pauses;
  };
  // type_with_keys() sends these four rows before any text, even for empty text, so typing
  // replaces what the field held. append_block() does not send them and starts with the End key
  // instead.
  const std::vector<std::string> clear = {kSelectAllDown, kSelectAllUp, kDeleteDown, kDeleteUp};
  auto with_clear = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), clear.begin(), clear.end());
    return rest;
  };
  const Millis c8(8);
  // For "ab\ncd" the pauses are 50 and 80 ms for the clearing, five of 8 ms (the line feed counts
  // as a character) and 200 ms at the end. For append_block("x\ny", 2) they are 80 ms for End, 60
  // ms for each of the two leading breaks, three of 8 ms and 200 ms. The empty-text rows show
  // which pauses stay when no character is sent. In the scalar-value row "e" and its combining
  // accent go out separately, though they display as one letter.
  const std::vector<Case> cases = {
      {"typed, line feed as raw Enter", [](auto& p) { return p.type_with_keys("ab\ncd"); },
       with_clear({"insert a", "insert b", kRawEnter, kEnterUp, "insert c", "insert d"}),
       {Millis(50), Millis(80), c8, c8, c8, c8, c8, Millis(200)}},
      {"typed, nothing", [](auto& p) { return p.type_with_keys(""); }, clear, {Millis(50), Millis(80), Millis(200)}},
      {"typed, one insertion per scalar value", [](auto& p) { return p.type_with_keys("🔗e\u0301"); },
       with_clear({"insert 🔗", "insert e", "insert \u0301"}), {Millis(50), Millis(80), c8, c8, c8, Millis(200)}},
      {"appended, line feed as text Enter", [](auto& p) { return p.append_block("x\ny", 2); },
       {kEndDown, kEndUp, kTextEnter, kEnterUp, kTextEnter, kEnterUp, "insert x", kTextEnter, kEnterUp, "insert y"},
       {Millis(80), Millis(60), Millis(60), c8, c8, c8, Millis(200)}},
      {"appended, nothing", [](auto& p) { return p.append_block("", 2); },
       {kEndDown, kEndUp, kTextEnter, kEnterUp, kTextEnter, kEnterUp}, {Millis(80), Millis(60), Millis(60), Millis(200)}},
  };
  auto& p = publisher();
  for (const auto& c : cases) {
    // Frames and sleeps of earlier cases are still in the records, so both sizes are taken first
    // and only what was added after them is compared.
    const std::size_t sent = inputs().size();
    const std::size_t slept = clock.sleeps().size();
    ASSERT_TRUE(c.op(p)) << c.name;
    const auto all = inputs();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(sent), all.end()), c.keys) << c.name;
    EXPECT_EQ(sleeps_from(slept), c.pauses) << c.name;
  }
}

TEST_F(BilibiliPublisherTest, EveryTwentiethCharacterPausesLongerCountedPerCall) {
  auto& p = publisher();
  std::vector<Millis> expected = {Millis(50), Millis(80)};
  // k counts from 0, so k = 19 and k = 39 get 35 ms and the other 39 of the 41 characters get 8
  // ms.
  for (int k = 0; k < 41; ++k) expected.push_back(Millis((k + 1) % 20 == 0 ? 35 : 8));
  expected.push_back(Millis(200));
  // The second call must give the same list. If the counter ran on from the first 41 characters,
  // the long pause would fall on the 19th character of the second call (41 + 19 = 60) instead of
  // the 20th.
  for (int call = 0; call < 2; ++call) {
    const std::size_t slept = clock.sleeps().size();
    ASSERT_TRUE(p.type_with_keys(std::string(41, 'q')));
    EXPECT_EQ(sleeps_from(slept), expected) << "call " << call;
  }
}

TEST_F(BilibiliPublisherTest, TypingIgnoresFailedCommandsButEndsAtAStop) {
  // The endpoint refuses each insertion, yet the call succeeds and all three characters are still
  // sent: a failed key or text command is passed over. mouse_click_at() differs, as a failed press
  // ends it.
  fake.on_method("Input.insertText", [](const Json& c) { return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}}); });
  auto& p = publisher();
  ASSERT_TRUE(p.type_with_keys("abc"));
  const auto sent_first = inputs();
  EXPECT_EQ(std::count_if(sent_first.begin(), sent_first.end(), [](const auto& s) { return s.starts_with("insert"); }), 3);

  // A stop during the third character's pause: nothing after it is sent.
  fake.on_method("Input.insertText", [](const Json& c) { return FakeDevtools::reply(c); });
  const std::size_t sent = inputs().size();
  int characters = 0;
  clock.on_sleep([&](Millis d) {
    // Only the 8 ms pauses are counted, so the 50 and 80 ms of the clearing do not shift the
    // number. The third one follows "c", and the stop must be noticed before "d" goes out.
    if (d == Millis(8) && ++characters == 3) browser::browser_automation_cancel();
  });
  auto typed = p.type_with_keys("abcdef");
  ASSERT_FALSE(typed);
  // A stop is the one outcome that typing reports, and it has its own error value so that callers
  // can tell it from a protocol failure.
  EXPECT_EQ(typed.error(), browser::CdpError::cancelled());
  const auto all = inputs();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(sent), all.end()),
            (std::vector<std::string>{kSelectAllDown, kSelectAllUp, kDeleteDown, kDeleteUp, "insert a", "insert b",
                                      "insert c"}));
}

TEST_F(BilibiliPublisherTest, ClickingAScriptedPoint) {
  struct Case {
    const char* name;
    Json answer;
    bool fails_evaluation;
    // Read together with fails_evaluation: if that is set, the error is checked by its prefix. If
    // neither is given, the click must succeed.
    std::optional<browser::CdpError> error;
    std::vector<std::string> mouse;
  };
  // A point is used only if `found` is the JSON value true and its coordinates are numbers. The
  // text "12", the text "true" and an answer that is no object all lead to the same protocol
  // error, with no mouse event sent. An evaluation that fails keeps its own CDP error instead of
  // becoming that message.
  const std::vector<Case> cases = {
      {"a point", {{"found", true}, {"x", 12}, {"y", 3.5}}, false, std::nullopt,
       {"mouse mouseMoved 12.0 3.5", "mouse mousePressed 12.0 3.5", "mouse mouseReleased 12.0 3.5"}},
      {"x as a text", {{"found", true}, {"x", "12"}, {"y", 3}}, false, browser::CdpError::protocol("无法点击目标输入区域"), {}},
      {"not found", {{"found", false}, {"x", 1}, {"y", 1}}, false, browser::CdpError::protocol("无法点击目标输入区域"), {}},
      {"found as a text", {{"found", "true"}, {"x", 1}, {"y", 1}}, false, browser::CdpError::protocol("无法点击目标输入区域"), {}},
      {"no object", Json(true), false, browser::CdpError::protocol("无法点击目标输入区域"), {}},
      {"evaluation fails", Json(nullptr), true, std::nullopt, {}},
  };
  auto& p = publisher();
  for (const auto& c : cases) {
    {
      // The publisher's connection stays open between cases, so the answers are exchanged under
      // the handler's lock.
      std::lock_guard lock(m);
      answers["title point"] = c.answer;
      failing.clear();
      if (c.fails_evaluation) failing.insert("title point");
    }
    const std::size_t sent = inputs().size();
    auto clicked = p.click_by_script(bilibili_scripts::kTitlePoint);
    if (c.fails_evaluation) {
      ASSERT_FALSE(clicked) << c.name;
      EXPECT_TRUE(clicked.error().text.starts_with("CDP 错误: ")) << c.name;
    } else if (c.error) {
      ASSERT_FALSE(clicked) << c.name;
      EXPECT_EQ(clicked.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(clicked) << c.name;
    }
    const auto all = inputs();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(sent), all.end()), c.mouse) << c.name;
  }
  // The click's own parameters, and a failing press that ends it.
  bool checked = false;
  for (const auto& f : fake.frames_after_enables()) {
    // Only the first mouse event is compared here. It is the move of the "a point" case, the one
    // case in the table that clicks.
    if (f["method"] == "Input.dispatchMouseEvent" && !checked) {
      EXPECT_EQ(f["params"].dump(), R"({"button":"none","buttons":0,"type":"mouseMoved","x":12.0,"y":3.5})");
      checked = true;
    }
    if (f["method"] == "Input.dispatchMouseEvent" && f["params"]["type"] == "mousePressed") {
      EXPECT_EQ(f["params"].dump(), R"({"button":"left","buttons":1,"clickCount":1,"type":"mousePressed","x":12.0,"y":3.5})");
    }
  }
  fake.on_method("Input.dispatchMouseEvent", [](const Json& c) {
    if (c["params"]["type"] == "mousePressed") return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}});
    return FakeDevtools::reply(c);
  });
  const std::size_t sent = inputs().size();
  ASSERT_FALSE(p.mouse_click_at(1, 2));
  // The two are the move and the refused press. The release is not sent after a press that failed.
  EXPECT_EQ(inputs().size() - sent, 2u);
}

// Initialised from the key constants above, so it must stay below them: within one source file
// such objects are built in the order they appear.
const std::vector<std::string> kClear = {kSelectAllDown, kSelectAllUp, kDeleteDown, kDeleteUp};

// Takes doubles on purpose: Json(100.0) dumps as "100.0", as the frames do, while an integer would
// give "100" and match nothing.
std::vector<std::string> click_at(double x, double y) {
  const std::string at = Json(x).dump() + " " + Json(y).dump();
  return {"mouse mouseMoved " + at, "mouse mousePressed " + at, "mouse mouseReleased " + at};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(BilibiliPublisherTest, ARunTypesTitleAndBodyAndRepliesTriggered) {
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"success":true,"article_url":null,"message":"B 站专栏文章已触发发布/提交"})");
  std::string navigated;
  for (const auto& f : fake.frames_after_enables()) {
    if (f["method"] == "Page.navigate") navigated = f["params"]["url"];
  }
  EXPECT_EQ(navigated, kEditor);
  // The comparison is exact, so an added, missing or moved publisher line fails here. The other
  // tests mostly check a subsequence with in_order().
  EXPECT_EQ(said(), (std::vector<std::string>{
                        "===== 开始发布 B 站专栏文章（新版 york 编辑器）=====",
                        "标题长度: 1",
                        "内容长度: 2",
                        "标签数量: 3",
                        "导航到编辑页面: " + kEditor,
                        "⏳ 等待新版编辑器就绪（最长约 5 分钟，给足登录时间）...",
                        "✅ 新版编辑器已就绪（第 0 次轮询）",
                        "填写标题...",
                        "✅ 标题输入成功（真实键盘模拟）",
                        "✅ 标题填写成功",
                        "聚焦正文编辑器...",
                        "填写正文...",
                        "填写正文（Tiptap 编辑器）...",
                        "✅ 正文填写成功（真实键盘输入）",
                        "✅ 正文填写成功",
                        "点击发布...",
                        "✅(preferred) 命中发布按钮: text='发布' x=640 y=412.5",
                        "✅ 已触发发布",
                    }));
  EXPECT_EQ(inputs(), joined({click_at(100, 20.5), kClear, {"insert T"}, click_at(40, 90), kClear,
                              {"insert a", "insert b"}, click_at(640, 412.5)}));
  // Neither fallback runs when the first choice works: the title is not set by script after it was
  // typed, and the keyword search is skipped after a preferred hit. The confirmation lookup still
  // happens once, and as it finds nothing, the publish click remains the last input.
  EXPECT_EQ(evaluations("set title"), 0);
  EXPECT_EQ(evaluations("keyword button"), 0);
  EXPECT_EQ(evaluations("confirm button"), 1);
  EXPECT_TRUE(events.all().empty());

  // The link and list arguments change nothing on the page; the blocks come from the content.
  const auto first = inputs();
  request.share_link = "https://pan.example/s/1";
  request.enable_share_link = true;
  request.resource_list = std::vector<std::string>{"A", "B"};
  request.enable_resource_list = true;
  ASSERT_TRUE(run().ok());
  const auto both = inputs();
  // The second run's frames must equal the first run's in full, which shows that these request
  // fields cause no extra key, text or click.
  EXPECT_EQ(std::vector<std::string>(both.begin() + static_cast<std::ptrdiff_t>(first.size()), both.end()), first);
}

TEST_F(BilibiliPublisherTest, ALateSignInGoesOnFromThePollThatSeesTheEditor) {
  // Polls are numbered from 0 on the console, so three refusals put success at number 3, which is
  // the fourth evaluation.
  not_ready_polls = 3;
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(console.contains(kTag + "✅ 新版编辑器已就绪（第 3 次轮询）"));
  EXPECT_EQ(evaluations("ready"), 4);
  // Nothing is typed before the editor is there.
  EXPECT_EQ(inputs().front(), click_at(100, 20.5).front());

  // Never ready: the poll limit, then the timeout reply.
  not_ready_polls = 1 << 30;
  auto reply = run();
  ASSERT_TRUE(reply.ok());
  // The reply text contains a parenthesis followed by a quote, which would end a plain raw string
  // early, hence the x delimiter.
  EXPECT_EQ(reply.value().dump(),
            R"x({"success":false,"article_url":null,"message":"等待新版 B 站编辑器超时: ProtocolError(\"等待新版 B 站编辑器超时\")"})x");
  // About the five minutes the console line announces.
  const auto waited = Millis(500) * std::count(run_sleeps.begin(), run_sleeps.end(), Millis(500));
  EXPECT_GE(waited, Millis(290'000));
  EXPECT_LE(waited, Millis(300'000));
  EXPECT_TRUE(console.contains(kTag + R"(⚠️ 等待编辑器超时: ProtocolError("等待新版 B 站编辑器超时"))"));
}

TEST_F(BilibiliPublisherTest, TitleFallsBackToSettingAValidLiteral) {
  answers["title point"] = {{"found", false}};
  // Holds a quote and a backslash, the characters that would break or alter a script string if the
  // title were pasted in unescaped.
  request.title = "a\"b\\c";
  ASSERT_TRUE(run().ok());
  ASSERT_EQ(bodies["set title"].size(), 1u);
  EXPECT_TRUE(has(bodies["set title"][0], R"(field.value = "a\"b\\c";)")) << bodies["set title"][0];
  EXPECT_TRUE(in_order({"✅ 标题填写成功（DOM回退）", "✅ 标题填写成功"}));
  // The first input is the click into the body, so the fallback sent no click and no key for the
  // title.
  EXPECT_EQ(inputs().front(), click_at(40, 90).front());
}

TEST_F(BilibiliPublisherTest, StepFailuresAreReplies) {
  struct Case {
    const char* name;
    // Changes the fixture through a reference, which needs public members: a test body is a
    // derived class, and C++ does not let it reach protected members through a reference to the
    // base.
    std::function<void(BilibiliPublisherTest&)> set;
    std::string message;  // a prefix when it ends with "CDP 错误: "
  };
  const std::vector<Case> cases = {
      {"no title field",
       [](auto& t) {
         t.answers["title point"] = {{"found", false}};
         t.answers["set title"] = false;
       },
       R"(填写标题失败: ProtocolError("无法找到标题输入框"))"},
      {"set-value script fails",
       [](auto& t) {
         t.answers["title point"] = {{"found", false}};
         t.failing.insert("set title");
       },
       R"(填写标题失败: ProtocolError("CDP 错误: )"},
      {"no body editor", [](auto& t) { t.answers["body point"] = {{"found", false}}; },
       R"(聚焦正文编辑器失败: ProtocolError("无法点击目标输入区域"))"},
      {"no publish button", [](auto& t) { t.answers["preferred button"] = {{"found", false}}; },
       R"(点击发布失败: ProtocolError("无法找到发布/提交按钮"))"},
      {"keyword search fails",
       [](auto& t) {
         t.answers["preferred button"] = {{"found", false}};
         // An evaluation error in the keyword search is passed on as the cause, unlike a failing
         // preferred-button script, after which the run goes on to the keyword search.
         t.failing.insert("keyword button");
       },
       R"(点击发布失败: ProtocolError("CDP 错误: )"},
  };
  // Each case edits the page, so it starts from this copy. Otherwise the missing title field of
  // the first case would also fail the later ones.
  const auto defaults = answers;
  for (const auto& c : cases) {
    answers = defaults;
    failing.clear();
    c.set(*this);
    auto reply = run();
    // These failures are successful results with `success` false, not errors. A caller that looks
    // only at ok() would take them for a publication.
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply.value()["success"], false) << c.name;
    EXPECT_EQ(reply.value()["article_url"], nullptr) << c.name;
    const std::string message = reply.value()["message"];
    if (c.message.ends_with("CDP 错误: ")) {
      EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
    } else {
      EXPECT_EQ(message, c.message) << c.name;
    }
    EXPECT_TRUE(console.contains(kTag + "⚠️ " + message)) << c.name;
  }
  EXPECT_TRUE(events.all().empty());
}

TEST_F(BilibiliPublisherTest, BlocksAndPicturesGoInOrderAndADroppedPictureIsNamed) {
  testing::TempFolder folder;
  const auto picture = (folder.path() / "promo.JPG").string();
  const std::string bytes = "\xff\xd8\xff jpeg bytes";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the run reads it.
  std::ofstream(picture, std::ios::binary) << bytes;
  const std::string missing = (folder.path() / "missing.png").string();
  request.content = "T\r\n\r\n🔗 L\r\n\r\n📚 资源列表\r\nA";
  // The missing picture comes first, so the test also shows that one unreadable file does not keep
  // the next from being pasted.
  request.image_paths = {missing, picture};
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  const std::string cause = "无法读取图片文件: No such file or directory (os error 2)";
  EXPECT_EQ(reply.value()["success"], true);
  // The article still counts as published, since the button was clicked. The dropped picture is
  // named in the message, with its path and cause.
  EXPECT_EQ(reply.value()["message"], "B 站专栏文章已触发发布/提交，但图片未能粘贴: " + missing + "（无效响应: " + cause + "）");

  // What append_block() sends ahead of a block's text: End, then two line breaks, so the block
  // stands apart from what precedes it.
  const std::vector<std::string> block_start = {kEndDown, kEndUp, kTextEnter, kEnterUp, kTextEnter, kEnterUp};
  EXPECT_EQ(inputs(), joined({click_at(100, 20.5), kClear, {"insert T"}, click_at(40, 90), kClear, {"insert T"},
                              block_start, {"insert 🔗", "insert  ", "insert L"}, block_start,
                              {"insert 📚", "insert  ", "insert 资", "insert 源", "insert 列", "insert 表", kTextEnter,
                               kEnterUp, "insert A"},
                              click_at(640, 412.5)}));
  // Two pictures but one script: the unreadable file is given up before anything is sent to the
  // page for pasting.
  ASSERT_EQ(bodies["paste picture"].size(), 1u);
  const std::string& paste = bodies["paste picture"][0];
  EXPECT_TRUE(has(paste, "atob('" + base64::encode(bytes) + "')"));
  EXPECT_TRUE(has(paste, "new File([blob], 'image.jpg', {type: 'image/jpeg'})"));
  EXPECT_TRUE(in_order({
      "追加分享链接块（独立段落）...",
      "粘贴图片，数量: 2",
      "粘贴图片 1/2: " + missing,
      "粘贴图片: " + missing,
      "✅ 编辑器已聚焦",
      "读取图片文件: " + missing,
      "⚠️ 读取图片失败: No such file or directory (os error 2)",
      "⚠️ 粘贴图片失败: InvalidResponse(\"" + cause + "\")",
      "粘贴图片 2/2: " + picture,
      R"(粘贴结果: Object {"result": Object {"type": String("object"), "value": Bool(true)}})",
      "追加资源列表内容...",
      "点击发布...",
  }));
  // 300 ms after the link, 4 s after the pasted picture, 1 s after the last
  // picture, the list and the click.
  auto count = [&](Millis d) { return std::count(run_sleeps.begin(), run_sleeps.end(), d); };
  EXPECT_EQ(count(Millis(300)), 1);
  EXPECT_EQ(count(Millis(4000)), 1);
  EXPECT_EQ(count(Millis(1000)), 3);

  // No pictures: no picture step and no wait of its own.
  request.image_paths.clear();
  const std::size_t first = console.lines().size();
  ASSERT_TRUE(run().ok());
  for (const auto& line : said(first)) EXPECT_FALSE(line.starts_with("粘贴图片")) << line;
  EXPECT_EQ(count(Millis(4000)), 0);
  // The two left are those after the list and after the click. run() emptied run_sleeps, so
  // nothing from the first run is counted.
  EXPECT_EQ(count(Millis(1000)), 2);
}

TEST_F(BilibiliPublisherTest, FailedBlocksAndPastesAreNamedInTheReply) {
  testing::TempFolder folder;
  const auto picture = (folder.path() / "a.png").string();
  std::ofstream(picture) << "png";
  request.content = "T\n\n🔗 L\n\n📚 资源列表\nA";
  request.image_paths = {picture};
  // With both focus scripts answering false, the link and list blocks are given up, but the paste
  // is still attempted and reports its own failure. The title and body are unaffected, as they are
  // focused by clicking a point.
  answers["focus visible editor"] = false;
  answers["focus first editor"] = false;
  answers["paste picture"] = false;
  auto reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value()["success"], true);
  EXPECT_EQ(reply.value()["message"],
            "B 站专栏文章已触发发布/提交，但分享链接未能插入（协议错误: 无法聚焦正文编辑器）；图片未能粘贴: " + picture +
                "（协议错误: 无法触发粘贴事件）；资源列表未能插入（协议错误: 无法聚焦正文编辑器）");
  const auto lines = said();
  const auto link = std::find(lines.begin(), lines.end(), "追加分享链接块（独立段落）...");
  ASSERT_NE(link, lines.end());
  // The next step's line follows at once: a block that could not be inserted leaves no console
  // line of its own, and its cause appears in the reply only.
  EXPECT_EQ(*(link + 1), "粘贴图片，数量: 1");
  const auto list = std::find(lines.begin(), lines.end(), "追加资源列表内容...");
  ASSERT_NE(list, lines.end());
  EXPECT_EQ(*(list + 1), "点击发布...");
  EXPECT_TRUE(in_order({"⚠️ 无法聚焦编辑器，继续尝试粘贴", "⚠️ 粘贴图片可能失败，但继续处理",
                        R"(⚠️ 粘贴图片失败: ProtocolError("无法触发粘贴事件"))"}));
  // The 4 s wait belongs to a picture that was pasted, so a refused paste must not cost it.
  EXPECT_EQ(std::count(run_sleeps.begin(), run_sleeps.end(), Millis(4000)), 0);
  // End opens an appended block and is not used for the title or body, so its absence shows that
  // neither block was started.
  for (const auto& key : inputs()) EXPECT_NE(key, kEndDown);
}

TEST_F(BilibiliPublisherTest, PublishButtonStages) {
  struct Case {
    const char* name;
    std::map<std::string, Json> set;
    std::optional<std::string> failing_script;
    bool clicked;
    // The expected console lines that mention "发布按钮", complete and in order. An empty list means
    // that the stages left no such line.
    std::vector<std::string> lines;
  };
  const Json keyword_hit = {{"found", true}, {"text", "发布文章"}, {"x", 10}, {"y", 20.25}};
  // The search goes from the preferred button to the keyword search and then to a list of
  // candidate texts that serves the log alone. A preferred hit that is disabled, lacks a numeric
  // point or whose script fails moves on to the keyword search, and only the disabled one is
  // logged. In the candidate list, entries that are not strings are skipped: of three, the number
  // 3 is left out.
  const std::vector<Case> cases = {
      {"preferred disabled",
       {{"preferred button", {{"found", true}, {"text", "发布"}, {"disabled", true}, {"x", 1}, {"y", 1}}},
        {"keyword button", keyword_hit}},
       std::nullopt, true,
       {"⚠️ 命中发布按钮但处于不可点击状态: text='发布'", "✅ 命中发布按钮: text='发布文章' x=10 y=20.25"}},
      {"preferred without a point",
       {{"preferred button", {{"found", true}, {"text", "发布"}, {"x", "1"}, {"y", 1}}}, {"keyword button", keyword_hit}},
       std::nullopt, true, {"✅ 命中发布按钮: text='发布文章' x=10 y=20.25"}},
      {"preferred script fails", {{"keyword button", keyword_hit}}, "preferred button", true,
       {"✅ 命中发布按钮: text='发布文章' x=10 y=20.25"}},
      {"candidates listed",
       {{"preferred button", {{"found", false}}}, {"candidates", Json::array({"[top] 发布 \"x\"", 3, "[iframe0] 提交"})}},
       std::nullopt, false,
       {R"(❌ 未找到可点击发布按钮，候选文本(最多50): ["[top] 发布 \"x\"", "[iframe0] 提交"])"}},
      {"nothing listed", {{"preferred button", {{"found", false}}}}, std::nullopt, false,
       {"❌ 未找到可点击发布按钮，候选文本(最多50): []"}},
      {"candidates unreadable", {{"preferred button", {{"found", false}}}, {"candidates", {{"a", 1}}}}, std::nullopt,
       false, {"❌ 未找到可点击发布按钮，且无法解析候选列表"}},
      {"candidate script fails", {{"preferred button", {{"found", false}}}}, "candidates", false, {}},
  };
  const auto defaults = answers;
  for (const auto& c : cases) {
    answers = defaults;
    for (const auto& [name, answer] : c.set) answers[name] = answer;
    failing.clear();
    if (c.failing_script) failing.insert(*c.failing_script);
    const std::size_t first = console.lines().size();
    auto reply = run();
    ASSERT_TRUE(reply.ok()) << c.name;
    EXPECT_EQ(reply.value()["success"], c.clicked) << c.name;
    std::vector<std::string> stage;
    for (const auto& line : said(first)) {
      // The final failure line says "发布/提交按钮", which does not contain this text, so it stays out
      // of the comparison.
      if (line.find("发布按钮") != std::string::npos) stage.push_back(line);
    }
    EXPECT_EQ(stage, c.lines) << c.name;
    if (!c.clicked) {
      EXPECT_EQ(reply.value()["message"], R"(点击发布失败: ProtocolError("无法找到发布/提交按钮"))") << c.name;
    } else {
      // The default page has no confirmation dialog, so the last input is the release of the
      // publish click. It must be at the keyword button's point, not at the preferred button's.
      EXPECT_EQ(inputs().back(), click_at(10, 20.25).back()) << c.name;
    }
  }

  // A confirmation dialog gets its click.
  answers = defaults;
  failing.clear();
  answers["confirm button"] = {{"found", true}, {"text", "确认发布"}, {"x", 700}, {"y", 30}};
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(in_order({"✅ 已触发发布", "命中二次确认按钮: text='确认发布' x=700 y=30", "✅ 已点击二次确认发布"}));
  // The dialog's click comes after the publish click, so its release is now the last input.
  EXPECT_EQ(inputs().back(), click_at(700, 30).back());
}

TEST_F(BilibiliPublisherTest, StopsEndTheRunAndAreNeverReportedAsPublished) {
  testing::TempFolder folder;
  const auto picture = (folder.path() / "a.png").string();
  std::ofstream(picture) << "png";
  struct Case {
    const char* name;
    Millis pause;
    // Which pause of that length raises the stop, counted from 1 within the run. Changing the
    // number or length of pauses in the publisher can move a case to another step.
    int occurrence;
    std::optional<std::string> reply;  // none: rejected with "已取消" (before the click)
  };
  // Title and body are one character each, so the first 8 ms pause belongs to the title and the
  // second to the body. Of the 1000 ms pauses, the first follows the pictures, the second the list
  // and the third the publish click. From that click on, a stop no longer rejects the run: it
  // gives a reply with `success` false and its own message, as the article may already be
  // submitted.
  const std::vector<Case> cases = {
      {"during an editor poll", Millis(500), 1, std::nullopt},
      {"while typing the title", Millis(8), 1, std::nullopt},
      {"after the title", Millis(800), 1, std::nullopt},
      {"while typing the body", Millis(8), 2, std::nullopt},
      {"after the body", Millis(800), 2, std::nullopt},
      {"after the link block", Millis(300), 1, std::nullopt},
      {"after a picture", Millis(4000), 1, std::nullopt},
      {"while focusing for the picture", Millis(200), 4, std::nullopt},
      {"after the publish click", Millis(1000), 3, std::string(kStoppedAfterClick)},
      {"after the confirmation", Millis(2000), 1, std::string(kStoppedAfterClick)},
  };
  // Has a link and a list, and a picture is added below, so that each step named in the table
  // takes place and its pause occurs.
  request.content = "T\n\n🔗 L\n\n📚 资源列表\nA";
  request.image_paths = {picture};
  for (const auto& c : cases) {
    // The previous case left the stop raised, which would end this run before it reached its own
    // pause.
    browser::reset_automation_cancel();
    // The 500 ms pause occurs only while the editor is not ready, so that case needs refused
    // polls. The others start with a ready editor.
    not_ready_polls = c.pause == Millis(500) ? 2 : 0;
    int seen = 0;
    stop_at = [&](Millis d) {
      if (d == c.pause && ++seen == c.occurrence) browser::browser_automation_cancel();
    };
    auto reply = run();
    if (c.reply) {
      ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
      EXPECT_EQ(reply.value()["success"], false) << c.name;
      EXPECT_EQ(reply.value()["message"], *c.reply) << c.name;
    } else {
      ASSERT_FALSE(reply.ok()) << c.name << ": " << reply.value().dump();
      EXPECT_EQ(reply.error(), kStopped) << c.name;
      EXPECT_EQ(events.all().back(), "ERROR " + kStopped) << c.name;
    }
  }
  // The hook refers to `seen` and `c`, which ended with the loop, so it must be removed before the
  // next run can call it.
  stop_at = nullptr;

  // A failed navigation rejects too.
  browser::reset_automation_cancel();
  fake.on_method("Page.navigate", [](const Json& c) { return FakeDevtools::error(c, {{"code", -1}, {"message", "no"}}); });
  auto reply = run();
  ASSERT_FALSE(reply.ok());
  // Navigation comes before the steps whose failures become replies, so it rejects the run like an
  // early stop does, and also logs an error event.
  EXPECT_TRUE(reply.error().starts_with("发布 B 站专栏文章失败: 协议错误: CDP 错误: ")) << reply.error();
  EXPECT_EQ(events.all().back(), "ERROR " + reply.error());
  EXPECT_EQ(evaluations("ready"), 0);
}

}  // namespace
}  // namespace lumdra::publish
