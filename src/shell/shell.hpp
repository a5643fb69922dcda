// The desktop shell as the application sees it: a builder that takes the
// plugins, one setup hook and one command handler and then runs with the
// application context, and the handle and window facilities the setup hook
// uses. Shell-agnostic: the GTK back end implements these, and so does the
// recording builder that tests and the headless build use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "app/invocation.hpp"
#include "base/result.hpp"

namespace lumdra::shell {

// A shell plugin. Each plugin is known to the shell by its name, which also
// selects its settings in the context's plugin configuration.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
};

using PluginPtr = std::unique_ptr<Plugin>;

// The platform's own web view object of a window (a WebKitWebView* under
// GTK). Valid only for the duration of a with_native_webview() call.
struct NativeWebView {
  void* handle = nullptr;
};

// The error with which with_native_webview() fails where the platform has no
// native web view request.
inline constexpr const char* kNativeWebViewUnavailable =
    "native web view request is not available on this platform";

// One window of the running application. Called on the main thread.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string_view label() const = 0;
  // Switches the native frame and title bar on or off.
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<std::string> title() const = 0;
  // Opens the window's web inspector.
  virtual void open_devtools() = 0;
  // Schedules `fn` with the window's native web view on the window's thread.
  // Fails, without calling `fn`, when the web view cannot be reached.
  virtual Result<void> with_native_webview(std::function<void(NativeWebView&)> fn) = 0;
};

// The running application, as the setup hook receives it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with that label; nullptr when there is none.
  virtual Window* get_window(std::string_view label) = 0;
};

// Called once on the main thread, after the windows of the configuration
// exist and before the page is served. An error stops start-up.
using SetupHook = std::function<Result<void>(AppHandle&)>;

// Called for every command call from the page that is not a plugin command;
// returns whether it handled (and will answer) the call.
using CommandHandler = std::function<bool(app::Invocation&)>;

class AppBuilder {
 public:
  virtual ~AppBuilder() = default;

  // Plugins are initialised in the order given.
  virtual AppBuilder& plugin(PluginPtr plugin) = 0;
  virtual AppBuilder& setup(SetupHook hook) = 0;
  virtual AppBuilder& invoke_handler(CommandHandler handler) = 0;

  // Runs the event loop on the calling (main) thread until the application
  // quits. The error is the shell's cause when it could not run.
  virtual Result<void> run(app::AppContext context) = 0;
};

}  // namespace lumdra::shell
