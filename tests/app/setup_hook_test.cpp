/*
 * Runs setup_main_window against a recording app handle and checks which window calls it makes, in
 * what order, and what reaches standard error. The windows append their calls to an event list
 * owned by the test, so order can be compared directly. A StderrCapture has to exist before the
 * call, and its take() ends the capture. Every test expects an ok result, so a failing window
 * shows up only through its recorded effects and the printed lines.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/setup_hook.hpp"
#include "common/recording_builder.hpp"
#include "support/startup_support.hpp"

namespace lumdra::app {
namespace {

using namespace lumdra::startup_test;

// The line printed while a recording window keeps its initial webview_error; the last test resets
// that error and gets a different line.
const std::string kUnreachableLine =
    "[lumdra] failed to reach the native web view for autosave: "
    "native web view request is not available on this platform\n";

class SetupMainWindow : public ::testing::Test {
 protected:
  shell::RecordingWindow& add_window(const std::string& label, const std::string& title) {
    return app_.add_window(std::make_unique<shell::RecordingWindow>(label, title, true, &events_));
  }

  // Declared before app_, whose windows hold a pointer to it: members are destroyed in reverse
  // order, so the list outlives them.
  std::vector<std::string> events_;
  shell::RecordingAppHandle app_;
};

TEST_F(SetupMainWindow, without_window_main_does_nothing) {
  add_window("other", "Lumdra (Prod Debug)");
  StderrCapture err;
  EXPECT_TRUE(setup_main_window(app_).ok());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(err.take(), "");
}

TEST_F(SetupMainWindow, switches_the_frame_off_first_then_checks_the_title_then_asks_for_the_web_view) {
  auto& window = add_window("main", "Lumdra");
  StderrCapture err;
  EXPECT_TRUE(setup_main_window(app_).ok());

  EXPECT_EQ(events_, (std::vector<std::string>{"main: set_decorations(false)", "main: title",
                                               "main: with_native_webview"}));
  EXPECT_FALSE(window.decorations);
  EXPECT_EQ(err.take(), kUnreachableLine);
}

TEST_F(SetupMainWindow, opens_the_inspector_only_for_the_exact_debug_title) {
  struct Case {
    std::optional<std::string> title;  // nothing: the title cannot be read
    int inspector_opened;
  };
  const std::vector<Case> cases = {
      {"Lumdra", 0},
      {"Lumdra (Prod Debug)", 1},
      {"lumdra (prod debug)", 0},
      {"Lumdra (Prod Debug) ", 0},
      {" Lumdra (Prod Debug)", 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.value_or("<unreadable>"));
    // A fresh app and event list for each case, so the count and the last event belong to this
    // window alone.
    shell::RecordingAppHandle app;
    std::vector<std::string> events;
    auto& window = app.add_window(std::make_unique<shell::RecordingWindow>("main", c.title.value_or(""), true,
                                                                           &events));
    // The window was built with an empty title as filler; title_error is what makes the read fail.
    if (!c.title) window.title_error = "the window is gone";
    StderrCapture err;

    EXPECT_TRUE(setup_main_window(app).ok());
    EXPECT_EQ(window.devtools_opened, c.inspector_opened);
    EXPECT_EQ(events.back(), "main: with_native_webview");
  }
}

TEST_F(SetupMainWindow, failures_of_the_window_never_stop_start_up) {
  auto& window = add_window("main", "Lumdra (Prod Debug)");
  window.decorations_error = "no frame to remove";
  window.webview_error = "the web view is gone";
  StderrCapture err;

  EXPECT_TRUE(setup_main_window(app_).ok());
  // The title is still read and acted on after the frame could not be removed.
  EXPECT_EQ(window.devtools_opened, 1);
  EXPECT_EQ(err.take(), "[lumdra] failed to reach the native web view for autosave: the web view is gone\n");
}

TEST_F(SetupMainWindow, a_reachable_web_view_gets_the_autosave_request) {
  auto& window = add_window("main", "Lumdra");
  window.webview_error.reset();
  StderrCapture err;

  EXPECT_TRUE(setup_main_window(app_).ok());
  // WebKitGTK has no autosave settings: the request itself says so.
  EXPECT_EQ(err.take(),
            "[lumdra] failed to enable WebView2 form autosave: "
            "native web view request is not available on this platform\n");
}

}  // namespace
}  // namespace lumdra::app
