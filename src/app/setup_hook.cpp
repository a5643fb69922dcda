/*
 * Adjusts window "main" at start-up, ignoring or logging each failure so that none of them stops
 * the program.
 */
#include "app/setup_hook.hpp"

#include <string>

#include "base/log_line.hpp"

namespace lumdra::app {

Result<void> setup_main_window(shell::AppHandle& app) {
  shell::Window* window = app.get_window("main");
  if (!window) return ok();

  (void)window->set_decorations(false);

  // title.ok() has to come first: when it is false, && stops before *title reads a value that is
  // not there.
  if (auto title = window->title(); title.ok() && *title == kDebugWindowTitle) window->open_devtools();

  if (auto reached = window->with_native_webview(enable_webview_autosave); !reached.ok()) {
    log_line("lumdra", "failed to reach the native web view for autosave: " + reached.error(), LogStream::error);
  }
  return ok();
}

void enable_webview_autosave(shell::NativeWebView&) {
  log_line("lumdra", std::string("failed to enable WebView2 form autosave: ") + shell::kNativeWebViewUnavailable,
           LogStream::error);
}

}  // namespace lumdra::app
