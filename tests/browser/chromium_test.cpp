// The automation against Debian's real chromium, headless, on local fixture
// pages: scripts, rectangles, clipped screenshots, clicks, typing, file
// inputs, and the launcher's start, reuse and clean-up of its own browser.
// Skipped when /usr/bin/chromium is absent.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "browser/automation_control.hpp"
#include "browser/browser_launch.hpp"
#include "browser/devtools_http.hpp"
#include "browser/input_ops.hpp"
#include "browser/page_ops.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/manual_clock.hpp"

namespace lumdra::browser {
namespace {

using testing::ChromiumInstance;
using testing::LogLines;
using testing::TempFolder;

// Absolute positions fix the numbers the tests expect: #b spans 100 to 180 across and 200 to 240
// down, so its centre is (140, 220). The body is 3000 px tall so that the page can scroll. #ready
// stands after the script, so once it exists the listeners are attached and the counters are set.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 0; height: 3000px; }
  #target { position: absolute; left: 30px; top: 1000px; width: 120px; height: 40px; background: #08f; }
  #b { position: absolute; left: 100px; top: 200px; width: 80px; height: 40px; }
  #t { position: absolute; left: 10px; top: 300px; }
  #i { position: absolute; left: 10px; top: 400px; }
  #f { position: absolute; left: 10px; top: 450px; }
  #red { position: absolute; left: 0; top: 0; width: 200px; height: 100px; background: #f00; }
</style></head><body>
<div id="red"></div>
<button id="b">b</button>
<textarea id="t"></textarea>
<input id="i">
<input id="f" type="file" multiple>
<div id="target"></div>
<script>
  window.clicks = [];
  document.addEventListener('click', e => window.clicks.push([e.clientX, e.clientY]));
  window.changed = 0;
  window.inputs = 0;
  document.getElementById('f').addEventListener('change', () => window.changed++);
  document.getElementById('f').addEventListener('input', () => window.inputs++);
</script>
<div id="ready"></div>
</body></html>)";

// One browser serves the whole suite, but each test opens a tab of its own. The click list and the
// event counters on the page therefore start empty for each test.
class ChromiumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without chromium both pointers stay null. SetUp must then skip before it touches them, and
    // deleting null at the end does nothing.
    if (!testing::chromium_available()) return;
    chromium_ = new ChromiumInstance();
    pages_ = new TempFolder();
    std::ofstream(pages_->path() / "page.html") << kPage;
  }
  static void TearDownTestSuite() {
    delete chromium_;
    delete pages_;
    chromium_ = nullptr;
    pages_ = nullptr;
  }

  void SetUp() override {
    if (!testing::chromium_available()) GTEST_SKIP() << "chromium is not installed at " << testing::kChromiumPath;
    ASSERT_TRUE(chromium_->started()) << chromium_->failure();
    reset_automation_cancel();
    TabOptions tab_options;
    tab_options.log = log.sink();
    auto tab = open_tab(chromium_->port(), "file://" + (pages_->path() / "page.html").string(), tab_options);
    ASSERT_TRUE(tab.ok()) << tab.error();
    CdpOptions options;
    options.log = log.sink();
    options.settle = Millis(0);
    auto connected = cdp_connect(tab->ws_url, options);
    ASSERT_TRUE(connected.ok()) << connected.error().display();
    client = connected.value();
    // The page may still be loading when the client connects; going on before #ready exists could
    // run a test without the page's listeners.
    ASSERT_TRUE(cdp_wait_for_element(*client, "#ready", 10'000).ok());
  }

  // Runs a script in the page and gives the value it ends with. A failed command marks the test as
  // failed and gives null. A script that throws gives null as well, because its result has no
  // "value" member. Side effects such as scrolling stay in the page for later calls.
  Json value_of(const std::string& script) {
    auto evaluated = cdp_evaluate(*client, script);
    EXPECT_TRUE(evaluated.ok());
    return evaluated.ok() ? (*evaluated)["result"].value("value", Json()) : Json();
  }

  static inline ChromiumInstance* chromium_ = nullptr;
  static inline TempFolder* pages_ = nullptr;
  LogLines log;
  // Members are destroyed in reverse order, so the fixture lets go of the client before the log it
  // writes to.
  std::shared_ptr<CdpClient> client;
};

TEST_F(ChromiumTest, EvaluatesScriptsAndReportsThrowsAsResults) {
  auto sum = cdp_evaluate(*client, "1+1");
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ((*sum)["result"]["value"], 2);
  // A throw in the page is not a failed command: the call succeeds and the reply carries
  // exceptionDetails. Callers that care must look for that member or for the missing value.
  auto thrown = cdp_evaluate(*client, "(() => { throw new Error('boom'); })()");
  ASSERT_TRUE(thrown.ok());
  EXPECT_TRUE(thrown->contains("exceptionDetails"));
  EXPECT_FALSE((*thrown)["result"].contains("value"));
}

TEST_F(ChromiumTest, RectanglesAreInPageCoordinatesAfterScrolling) {
  value_of("window.scrollTo(0, 300); window.scrollY");
  EXPECT_EQ(value_of("window.scrollY"), 300);
  auto rect = cdp_element_rect(*client, "#target");
  ASSERT_TRUE(rect.ok()) << rect.error().display();
  EXPECT_EQ(rect->x, 30);
  // getBoundingClientRect measures from the visible area. With the page scrolled by 300 the
  // element's top is 700 there, and adding the scroll gives 1000, the page coordinate the function
  // must return.
  EXPECT_EQ(rect->y, value_of("document.getElementById('target').getBoundingClientRect().top").get<double>() + 300);
  EXPECT_EQ(rect->y, 1000);
  EXPECT_EQ(rect->width, 120);
  EXPECT_EQ(rect->height, 40);
  EXPECT_EQ(cdp_element_rect(*client, "#none").error(), CdpError::invalid_response("无法获取元素 rect: #none"));
}

TEST_F(ChromiumTest, AClipScreenshotDecodesToThePngOfTheClipsSize) {
  // Back at the top, the clip below covers exactly the 200 by 100 red box. The trailing 0 gives
  // the script a plain value to return.
  value_of("window.scrollTo(0, 0); 0");
  auto shot = cdp_screenshot(*client, {0, 0, 200, 100, 1});
  ASSERT_TRUE(shot.ok()) << shot.error().display();
  auto png = base64::decode(*shot);
  ASSERT_TRUE(png.ok());
  // A PNG starts with an 8-byte signature, then the length and type of its header chunk, 4 bytes
  // each. Width is at byte 16 and height at 20, so 24 bytes must be there before they are read.
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // PNG stores numbers with the high byte first. The bytes are read as unsigned because 200 is
  // 0xC8, which a signed char would turn into -56.
  const auto be32 = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(png->data() + at);
    return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  };
  EXPECT_EQ(be32(16), 200);
  EXPECT_EQ(be32(20), 100);
}

TEST_F(ChromiumTest, AClickLandsWithinTwoPixelsOfTheElementsCentre) {
  value_of("window.scrollTo(0, 0); 0");
  ASSERT_TRUE(cdp_click(*client, "#b").ok());
  const auto clicks = value_of("window.clicks");
  ASSERT_EQ(clicks.size(), 1u) << clicks.dump();
  // Clicking may itself scroll the page. clientY counts from the visible area, so the scroll is
  // added before comparing with the page position 220.
  const double scroll = value_of("window.scrollY").get<double>();
  EXPECT_NEAR(clicks[0][0].get<double>(), 140, 2);
  EXPECT_NEAR(clicks[0][1].get<double>() + scroll, 220, 2);
}

TEST_F(ChromiumTest, TypingEntersLineBreaksAndChineseText) {
  // The line break goes out both as inserted text and as an Enter stroke, as the scripted tests of
  // the input operations show. In a real textarea the two together must leave one break, not two.
  ASSERT_TRUE(cdp_type_text(*client, "#t", "ab\ncd").ok());
  EXPECT_EQ(value_of("document.getElementById('t').value"), "ab\ncd");
  ASSERT_TRUE(cdp_type_text(*client, "#i", "中文").ok());
  EXPECT_EQ(value_of("document.getElementById('i').value"), "中文");
  // Typing again replaces the text.
  ASSERT_TRUE(cdp_type_text(*client, "#i", "x").ok());
  EXPECT_EQ(value_of("document.getElementById('i').value"), "x");
}

TEST_F(ChromiumTest, SettingTheFilesOfAFileInputFiresItsChangeEvent) {
  TempFolder files;
  const auto a = files.path() / "a.txt";
  // The stream is a temporary that closes at the end of this statement, so all five bytes are in
  // the file before the browser opens it. The size in "a.txt:5" below depends on that.
  std::ofstream(a) << "hello";
  ASSERT_TRUE(cdp_upload_files(*client, "#f", {a.string()}).ok());
  EXPECT_EQ(value_of("Array.from(document.getElementById('f').files).map(f => f.name + ':' + f.size).join()"), "a.txt:5");
  EXPECT_GE(value_of("window.changed").get<int>(), 1);
}

TEST_F(ChromiumTest, EachUploadReachesThePageAsOneChangeAndOneInputEvent) {
  TempFolder files;
  const auto a = files.path() / "a.png";
  const auto b = files.path() / "b.png";
  std::ofstream(a) << "a";
  std::ofstream(b) << "bb";
  ASSERT_TRUE(cdp_upload_files(*client, "#f", {a.string()}).ok());
  // Exactly one, not at least one: a script event on top of the browser's own would make the page
  // handle the same upload twice and raise this to 2.
  EXPECT_EQ(value_of("window.changed").get<int>(), 1);
  EXPECT_EQ(value_of("window.inputs").get<int>(), 1);
  ASSERT_TRUE(cdp_upload_files(*client, "#f", {b.string()}).ok());
  EXPECT_EQ(value_of("window.changed").get<int>(), 2);
  EXPECT_EQ(value_of("window.inputs").get<int>(), 2);
  // The input accepts several files, yet a second upload replaces the first one's file and does
  // not add to it.
  EXPECT_EQ(value_of("Array.from(document.getElementById('f').files).map(f => f.name).join()"), "b.png");
  // Logged when the browser fired the event by itself. Against the scripted endpoint a different
  // line is expected.
  EXPECT_TRUE(log.contains("[CDP Client] ✅ 浏览器已触发 change 事件"));
}

TEST(ChromiumLaunchTest, EnsureBrowserStartsReusesAndEndsOnlyItsOwnBrowser) {
  if (!testing::chromium_available()) GTEST_SKIP() << "chromium is not installed at " << testing::kChromiumPath;
  reset_automation_cancel();
  // The remembered tab belongs to the process, so one left by another test must not be what the
  // stop command closes below.
  clear_active_tab();
  ChromiumInstance foreign;  // someone else's browser: never touched
  ASSERT_TRUE(foreign.started()) << foreign.failure();
  TempFolder data;
  LogLines log;
  BrowserOptions options;
  options.log = log.sink();
  const auto root = data.path().string();
  // Just XDG_DATA_HOME is answered, which places the automation folder inside the temporary one.
  // root is copied, so the lookup does not depend on this scope.
  options.env = [root](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_DATA_HOME") return root;
    return std::nullopt;
  };
  // Short pauses: the browser is polled until it answers.
  options.schedule.end_pause = Millis(200);
  options.schedule.release_pause = Millis(100);
  options.schedule.before_launch = Millis(0);
  options.schedule.after_launch = Millis(0);
  // 300 checks with pauses of 100 ms allow a slow start about 30 seconds, while a fast one goes on
  // at the first answer.
  options.schedule.ready_checks = 300;
  options.schedule.ready_pause = Millis(100);
  options.schedule.reuse_pause = Millis(0);
  options.schedule.ready_settle = Millis(0);
  EdgeConfig config;
  config.executable_path = testing::kChromiumPath;
  config.user_data_dir = data.path().string();
  config.browser_type = BrowserType::chrome;
  config.window_visible = false;
  config.debug_port = testing::free_loopback_port();
  // Must be worked out with the same config and lookup that ensure_browser gets, or the checks and
  // the clean-up would look at another folder.
  const auto dir = automation_folder(config, options.env);
  // Whatever the outcome, the browser this test started does not outlive it.
  struct EndOurs {
    std::string dir;
    // A failed ASSERT returns from the test early, and this destructor still runs then. end_ours
    // is declared after data, so the browser is ended before the temporary folder object is
    // destroyed.
    ~EndOurs() { end_own_browser(dir, true); }
  } end_ours{dir};

  auto started = ensure_browser(config, options);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(started->rfind("ws://127.0.0.1:" + std::to_string(config.debug_port) + "/devtools/page/", 0), 0u) << *started;
  EXPECT_TRUE(log.contains("启动新的 Edge 实例"));
  EXPECT_TRUE(own_browser_running(dir));

  auto reused = ensure_browser(config, options);
  ASSERT_TRUE(reused.ok()) << reused.error();
  // The first start did not log this, so a count of one means that the second call alone took the
  // path of reuse.
  EXPECT_EQ(log.count("直接复用"), 1);

  // The stop command closes our remembered tab and nothing of the other browser.
  auto tab = open_tab(config.debug_port, "about:blank");
  ASSERT_TRUE(tab.ok()) << tab.error();
  set_active_tab(tab->id, config.debug_port);
  // Counted before the stop, so that the comparison further down shows whether the other browser
  // lost a tab.
  const auto foreign_tabs = list_tabs(foreign.port());
  ASSERT_TRUE(foreign_tabs.ok());
  browser_automation_stop();
  // Clears any cancel left by the stop, which would otherwise make the restart below fail.
  reset_automation_cancel();
  EXPECT_FALSE(get_active_tab());
  // The browser closes the tab a moment after it answered.
  const auto listed = [&] {
    auto ours = list_tabs(config.debug_port);
    return ours.ok() && std::any_of(ours->begin(), ours->end(), [&](const Json& t) { return t["id"] == tab->id; });
  };
  // Polls for at most 50 times 100 ms, about 5 seconds, and stops as soon as the tab is gone.
  for (int i = 0; i < 50 && listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(listed());
  EXPECT_EQ(list_tabs(foreign.port())->size(), foreign_tabs->size());

  // Another port on the same folder: our browser is ended and started anew;
  // the other browser still runs.
  config.debug_port = testing::free_loopback_port();
  auto restarted = ensure_browser(config, options);
  ASSERT_TRUE(restarted.ok()) << restarted.error();
  EXPECT_TRUE(log.contains("[Browser Manager] ✅ 自动化浏览器进程已关闭（chromium）"));
  // No log line may speak of closing all browsers; the clean-up is limited to the one on this
  // folder.
  EXPECT_FALSE(log.contains("所有"));
  EXPECT_TRUE(foreign.alive());
  EXPECT_TRUE(list_tabs(foreign.port()).ok());

  end_own_browser(dir, true);
  // The process may need a moment to go after it is told to end, so this too polls for up to about
  // 5 seconds.
  for (int i = 0; i < 50 && own_browser_running(dir); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(own_browser_running(dir));
}

}  // namespace
}  // namespace lumdra::browser
