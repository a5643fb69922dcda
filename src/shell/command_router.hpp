// Routes the page's calls: plugin commands ("plugin:NAME|CMD") to the
// plugins, every other name to the command handler, and rejects names that
// nobody handles with "Command {} not found".
#pragma once

#include <functional>
#include <string_view>

#include "ipc/invocation.hpp"

namespace lumdra::shell {

class CommandRouter {
 public:
  // The program's command handler, called on the routing thread: starts the
  // call where it runs (app::start_command: a sync command on the serial
  // worker, an async one on the worker pool at once), consumes it and
  // returns true; or returns false and leaves it untouched. It must not run
  // a command's body itself.
  using Handler = std::function<bool(ipc::Invocation&)>;
  // Plugin commands; the same contract.
  using PluginHandler = std::function<bool(ipc::Invocation&)>;

  explicit CommandRouter(Handler handler, PluginHandler plugins = {});

  // Answers the call exactly once, from whichever thread finishes it.
  void route(ipc::Invocation call) const;

  static bool is_plugin_command(std::string_view name);

 private:
  Handler handler_;
  PluginHandler plugins_;
};

}  // namespace lumdra::shell
