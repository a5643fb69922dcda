#include "app/setup_hook.hpp"

#include <cstdio>
#include <string>

namespace lumdra::app {

Result<void> setup_main_window(shell::AppHandle& app) {
  shell::Window* window = app.get_window("main");
  if (!window) return ok();

  (void)window->set_decorations(false);

  if (auto title = window->title(); title.ok() && *title == kDebugWindowTitle) window->open_devtools();

  if (auto reached = window->with_native_webview(enable_webview_autosave); !reached.ok()) {
    std::fprintf(stderr, "[lumdra] failed to reach the native web view for autosave: %s\n",
                 reached.error().c_str());
    std::fflush(stderr);
  }
  return ok();
}

void enable_webview_autosave(shell::NativeWebView&) {
  std::fprintf(stderr, "[lumdra] failed to enable WebView2 form autosave: %s\n", shell::kNativeWebViewUnavailable);
  std::fflush(stderr);
}

}  // namespace lumdra::app
