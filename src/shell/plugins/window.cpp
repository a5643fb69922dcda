/*
 * Turns the page's window commands into calls on a Window. The command is first resolved, on the
 * calling thread, to a small function that holds what it needs by value; that function is then
 * handed to the main thread, where the window is looked up by label and the call is answered.
 * Unknown commands and bad arguments are settled before the responder is moved away.
 */
#include "shell/plugins/window.hpp"

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "shell/plugins/plugin_args.hpp"

namespace lumdra::shell::plugins {

namespace {

using Action = Window::Action;
using State = Window::State;

// The std::less<> comparator lets find() take the command's string_view without building a string.
// The table is built on first use and not changed afterwards.
const std::map<std::string, Action, std::less<>>& actions() {
  static const std::map<std::string, Action, std::less<>> table = {
      {"show", Action::show},
      {"hide", Action::hide},
      {"close", Action::close},
      {"minimize", Action::minimize},
      {"maximize", Action::maximize},
      {"unmaximize", Action::unmaximize},
      {"internal_toggle_maximize", Action::toggle_maximize},
      {"start_dragging", Action::start_dragging},
      {"set_focus", Action::focus},
  };
  return table;
}

const std::map<std::string, State, std::less<>>& queries() {
  static const std::map<std::string, State, std::less<>> table = {
      {"is_visible", State::visible},     {"is_maximized", State::maximized},
      {"is_minimized", State::minimized}, {"is_focused", State::focused},
      {"is_decorated", State::decorated}, {"is_always_on_top", State::always_on_top},
      {"is_resizable", State::resizable},
  };
  return table;
}

class WindowPlugin : public Plugin {
 public:
  std::string_view name() const override { return "window"; }

  Result<void> init(PluginHost& host, std::string_view) override {
    host_ = &host;
    return ok();
  }

  bool handle(std::string_view command, ipc::Invocation& call) override {
    const Json args = call_args(call);
    // The calling window is the default; a "label" string in the arguments selects another one. A
    // label of another type is ignored.
    std::string label = call.window;
    if (args.is_object() && args.contains("label") && args["label"].is_string()) label = args["label"];

    std::function<void(Window&, ipc::Responder&)> work;
    if (auto a = actions().find(command); a != actions().end()) {
      work = [action = a->second](Window& w, ipc::Responder& r) { answer(w.perform(action), r); };
    } else if (auto q = queries().find(command); q != queries().end()) {
      work = [state = q->second](Window& w, ipc::Responder& r) {
        auto value = w.query(state);
        if (!value) return r.reject_text(value.error());
        r.resolve(*value ? "true" : "false");
      };
    } else if (command == "set_always_on_top") {
      auto value = arg<bool>(call, args, "value");
      if (!value) {
        call.responder.reject_text(value.error());
        return true;
      }
      work = [on = *value](Window& w, ipc::Responder& r) { answer(w.set_always_on_top(on), r); };
    } else if (command == "title") {
      work = [](Window& w, ipc::Responder& r) {
        auto title = w.title();
        if (!title) return r.reject_text(title.error());
        // The answer is JSON text, so dump() adds the quotes and escapes that a title needs.
        r.resolve(Json(*title).dump());
      };
    } else {
      // Must come before the responder is moved below, so that the call is left untouched.
      return false;
    }

    // std::function needs a copyable callable, so its copies share one responder. It is moved out
    // of the call because the work may be queued and run after handle() has returned.
    auto responder = std::make_shared<ipc::Responder>(std::move(call.responder));
    host_->run_on_main([host = host_, label, work, responder] {
      // Looked up when the work runs, not when it is queued, since the window may have closed in
      // between.
      Window* window = host->get_window(label);
      if (!window) return responder->reject_text("window not found");
      work(*window, *responder);
    });
    return true;
  }

 private:
  static void answer(const Result<void>& done, ipc::Responder& r) {
    if (!done) return r.reject_text(done.error());
    r.resolve("null");
  }

  PluginHost* host_ = nullptr;
};

}  // namespace

PluginPtr window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace lumdra::shell::plugins
