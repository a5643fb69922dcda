/*
 * Turns shell calls into entries of one shared event list, so the order of steps across the
 * builder and its windows can be compared as plain strings. plugin(), setup() and invoke_handler()
 * store what run() or the tests use later; the windows write through a pointer to the builder's
 * list.
 */
#include "common/recording_builder.hpp"

#include "base/panic.hpp"

namespace lumdra::shell {

RecordingWindow::RecordingWindow(std::string label, std::string title, bool decorations_on,
                                 std::vector<std::string>* events)
    : window_title(std::move(title)), decorations(decorations_on), label_(std::move(label)), events_(events) {}

Result<void> RecordingWindow::set_decorations(bool on) {
  // Recorded before the error check, so a failed call is listed too, while decorations keeps its
  // value.
  events_->push_back(label_ + ": set_decorations(" + (on ? "true" : "false") + ")");
  if (decorations_error) return fail(*decorations_error);
  decorations = on;
  return ok();
}

Result<std::string> RecordingWindow::title() const {
  events_->push_back(label_ + ": title");
  if (title_error) return fail(*title_error);
  return window_title;
}

void RecordingWindow::open_devtools() {
  events_->push_back(label_ + ": open_devtools");
  ++devtools_opened;
}

Result<void> RecordingWindow::with_native_webview(std::function<void(NativeWebView&)> fn) {
  events_->push_back(label_ + ": with_native_webview");
  if (webview_error) return fail(*webview_error);
  // Lives for this call only: fn must not keep the reference.
  NativeWebView webview;
  fn(webview);
  return ok();
}

Window* RecordingAppHandle::get_window(std::string_view label) { return window(label); }

RecordingWindow* RecordingAppHandle::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

RecordingWindow& RecordingAppHandle::add_window(std::unique_ptr<RecordingWindow> window) {
  // Copied before the move, as label() views a string inside the window. A second window of the
  // same label replaces and destroys the first.
  const std::string label(window->label());
  auto& slot = windows_[label];
  slot = std::move(window);
  return *slot;
}

AppBuilder& RecordingBuilder::plugin(PluginPtr plugin) {
  events_.push_back("plugin " + std::string(plugin->name()));
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& RecordingBuilder::setup(SetupHook hook) {
  events_.push_back("setup");
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& RecordingBuilder::invoke_handler(CommandHandler handler) {
  events_.push_back("invoke_handler");
  handler_ = std::move(handler);
  return *this;
}

Result<void> RecordingBuilder::run(shell::AppContext context) {
  events_.push_back("run");
  context_ = std::move(context);
  for (const auto& config : context_->config.windows) {
    if (!config.create) continue;
    events_.push_back("create window " + config.label);
    // The window keeps the address of this builder's events_, so the builder must stay in place
    // while its windows are used.
    app_.add_window(std::make_unique<RecordingWindow>(config.label, config.title, config.decorations, &events_));
  }
  // Runs after the windows exist, so the hook can find them by label.
  if (setup_) {
    if (auto done = setup_(app_); !done.ok()) panic("Failed to setup app: " + done.error());
  }
  if (run_error_) return fail(*run_error_);
  return ok();
}

}  // namespace lumdra::shell
