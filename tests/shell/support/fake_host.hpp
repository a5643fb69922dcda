// A PluginHost for plugin tests: the real application context, the shared
// FakeMediator (an injectable application folder), main-thread work run at
// once, and a record of exit and restart requests. Also: a call with a
// recorded answer, and an environment built from a map.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fake_mediator.hpp"
#include "shell/app_context.hpp"
#include "ipc/mediator.hpp"
#include "platform/app_folder.hpp"
#include "shell/shell.hpp"

namespace lumdra::testing {

class FakePluginHost : public shell::PluginHost {
 public:
  FakePluginHost();

  shell::Window* get_window(std::string_view) override { return nullptr; }
  ipc::Mediator& mediator() override { return mediator_; }
  const shell::AppContext& context() const override { return context_; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit(int code) override { exits.push_back(code); }
  void restart() override { ++restarts; }
  shell::Dialogs* dialogs() override { return dialogs_override; }

  // Initialises `plugin` with its settings from the context's plugin
  // configuration ("{}" when none).
  void init(shell::Plugin& plugin);

  FakeMediator& fake_mediator() { return mediator_; }
  shell::AppContext& mutable_context() { return context_; }

  std::vector<int> exits;
  int restarts = 0;
  shell::Dialogs* dialogs_override = nullptr;

 private:
  FakeMediator mediator_;
  shell::AppContext context_;
};

// The answer a call received.
struct Answer {
  bool answered = false;
  bool ok = false;
  std::string json;  // the reply value's JSON text
};

// Runs `command` ("plugin:P|C") in `plugin` with `args_json`; `handled`
// tells whether the plugin took the call.
struct CallOutcome {
  bool handled = false;
  std::shared_ptr<Answer> answer;
};
CallOutcome call_plugin(shell::Plugin& plugin, const std::string& key, const std::string& args_json = "{}");

// An environment lookup over `vars`.
platform::EnvLookup env_of(std::map<std::string, std::string> vars);

// The JSON text of `text` as a string value.
std::string json_string(const std::string& text);

}  // namespace lumdra::testing
