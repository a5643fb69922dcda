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
#include <vector>

#include "shell/app_context.hpp"
#include "ipc/invocation.hpp"
#include "base/result.hpp"

namespace lumdra::shell {

class Window;
class PluginHost;

// A shell plugin. Each plugin is known to the shell by its name, which also
// selects its settings in the context's plugin configuration. The shell's
// core modules (window, path, event, app, webview) are plugins too, which
// the back end registers itself.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;

  // Called once on the main thread before the windows are created, with the
  // plugin's settings (a JSON object as text; "{}" when none are configured).
  virtual Result<void> init(PluginHost& host, std::string_view settings_json) {
    (void)host;
    (void)settings_json;
    return ok();
  }

  // Runs "plugin:<name>|<command>", which the grant has already admitted, and
  // answers the call once (from any thread). False, leaving the call
  // untouched, when the plugin has no such command.
  virtual bool handle(std::string_view command, ipc::Invocation& call) {
    (void)command;
    (void)call;
    return false;
  }

  // Script the page runs at document start, before its own scripts; empty
  // for none.
  virtual std::string page_script() const { return {}; }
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

  // Window actions of the page's title bar and notices. Defaults fail, for
  // windows that cannot do them.
  enum class Action { show, hide, close, minimize, maximize, unmaximize, toggle_maximize, start_dragging, focus };
  virtual Result<void> perform(Action action) {
    (void)action;
    return fail("window action not available");
  }
  virtual Result<void> set_always_on_top(bool on) {
    (void)on;
    return fail("window action not available");
  }
  enum class State { visible, maximized, minimized, focused, decorated, always_on_top, resizable };
  virtual Result<bool> query(State state) const {
    (void)state;
    return fail("window state not available");
  }
};

// The running application, as the setup hook receives it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with that label; nullptr when there is none.
  virtual Window* get_window(std::string_view label) = 0;
};

// Native dialogs of the desktop. Requests may come from any thread; each
// answer comes once, on the main thread, when the user has answered.
class Dialogs {
 public:
  struct Message {
    std::string title, message;
    std::string kind;  // "info", "warning" or "error"
  };
  struct Question {
    std::string title, message, kind;
    std::string ok_label, cancel_label;  // empty for the platform's own
  };
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  struct Pick {
    enum class Mode { open_file, open_directory, save } mode = Mode::open_file;
    bool multiple = false;
    std::string title, default_path;
    std::vector<Filter> filters;
  };

  virtual ~Dialogs() = default;
  virtual void message(Message request, std::function<void()> done) = 0;
  virtual void ask(Question request, std::function<void(bool yes)> done) = 0;
  // The chosen paths; empty when the user cancelled.
  virtual void pick(Pick request, std::function<void(std::vector<std::string> paths)> done) = 0;
};

// What plugins get from the running shell.
class PluginHost : public AppHandle {
 public:
  // The application handle of command bodies (folders, events, storage).
  virtual ipc::Mediator& mediator() = 0;
  virtual const shell::AppContext& context() const = 0;
  // Runs `fn` on the main thread: at once when called there, else queued.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the program again.
  virtual void restart() = 0;
  // The desktop's dialogs; null where the shell has none.
  virtual Dialogs* dialogs() { return nullptr; }
};

// Called once on the main thread, after the windows of the configuration
// exist and before the page is served. An error stops start-up.
using SetupHook = std::function<Result<void>(AppHandle&)>;

// Called for every command call from the page that is not a plugin command;
// returns whether it handled (and will answer) the call.
using CommandHandler = std::function<bool(ipc::Invocation&)>;

class AppBuilder {
 public:
  virtual ~AppBuilder() = default;

  // Plugins are initialised in the order given.
  virtual AppBuilder& plugin(PluginPtr plugin) = 0;
  virtual AppBuilder& setup(SetupHook hook) = 0;
  virtual AppBuilder& invoke_handler(CommandHandler handler) = 0;

  // Runs the event loop on the calling (main) thread until the application
  // quits. The error is the shell's cause when it could not run.
  virtual Result<void> run(shell::AppContext context) = 0;
};

}  // namespace lumdra::shell
