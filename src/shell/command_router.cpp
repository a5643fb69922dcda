/*
 * Picks one of two handlers by the name's prefix and passes it the call by reference; when that
 * handler is unset or returns false, the untouched call is rejected here.
 */
#include "shell/command_router.hpp"

namespace lumdra::shell {

CommandRouter::CommandRouter(Handler handler, PluginHandler plugins)
    : handler_(std::move(handler)), plugins_(std::move(plugins)) {}

bool CommandRouter::is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

void CommandRouter::route(ipc::Invocation call) const {
  if (is_plugin_command(call.command)) {
    if (!plugins_ || !plugins_(call)) call.responder.reject_text("Command " + call.command + " not found");
    return;
  }
  if (!handler_ || !handler_(call)) call.responder.reject_text("Command " + call.command + " not found");
}

}  // namespace lumdra::shell
