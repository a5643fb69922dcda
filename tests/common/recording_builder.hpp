// A shell without a window system: it records, in order, what it is given
// and what it does, and its run() "creates" the configured windows as
// recording windows, calls the setup hook and returns at once. Tests use it
// to check the start-up sequence; the headless build runs on it until the
// GTK back end takes over.
//
// Events, as recorded:
//   "plugin <name>", "setup", "invoke_handler", "run",
//   "create window <label>", "<label>: set_decorations(<bool>)",
//   "<label>: title", "<label>: open_devtools", "<label>: with_native_webview",
// and whatever note() adds. Not thread-safe: one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace lumdra::shell {

class RecordingWindow : public Window {
 public:
  RecordingWindow(std::string label, std::string title, bool decorations, std::vector<std::string>* events);

  std::string_view label() const override { return label_; }
  Result<void> set_decorations(bool on) override;
  Result<std::string> title() const override;
  void open_devtools() override;
  Result<void> with_native_webview(std::function<void(NativeWebView&)> fn) override;

  // What tests may set: each error makes its call fail with that text. The
  // native web view is unreachable unless webview_error is cleared, as on
  // Linux.
  std::optional<std::string> decorations_error;
  std::optional<std::string> title_error;
  std::optional<std::string> webview_error = std::string(kNativeWebViewUnavailable);
  std::string window_title;

  // The window's state as the calls left it.
  bool decorations = true;
  int devtools_opened = 0;

 private:
  std::string label_;
  std::vector<std::string>* events_;
};

class RecordingAppHandle : public AppHandle {
 public:
  Window* get_window(std::string_view label) override;
  RecordingWindow* window(std::string_view label);
  RecordingWindow& add_window(std::unique_ptr<RecordingWindow> window);

 private:
  std::map<std::string, std::unique_ptr<RecordingWindow>, std::less<>> windows_;
};

class RecordingBuilder : public AppBuilder {
 public:
  AppBuilder& plugin(PluginPtr plugin) override;
  AppBuilder& setup(SetupHook hook) override;
  AppBuilder& invoke_handler(CommandHandler handler) override;
  // Records the context, creates its windows marked for creation, calls the
  // setup hook (an error there is a panic "Failed to setup app: <error>")
  // and returns, failing with the text set by fail_run_with().
  Result<void> run(shell::AppContext context) override;

  const std::vector<std::string>& events() const { return events_; }
  // Adds an event of the caller's own, to mark where its steps fall.
  void note(std::string event) { events_.push_back(std::move(event)); }

  const std::vector<PluginPtr>& plugins() const { return plugins_; }
  // The handler given, empty when none; tests call it.
  const CommandHandler& handler() const { return handler_; }
  // The context run() was given.
  const std::optional<shell::AppContext>& context() const { return context_; }
  // The windows run() created.
  RecordingAppHandle& app() { return app_; }

  // Makes run() fail with `error` after the setup hook.
  void fail_run_with(std::string error) { run_error_ = std::move(error); }

 private:
  std::vector<std::string> events_;
  std::vector<PluginPtr> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  std::optional<shell::AppContext> context_;
  RecordingAppHandle app_;
  std::optional<std::string> run_error_;
};

}  // namespace lumdra::shell
