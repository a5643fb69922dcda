/*
 * Takes a page's plugin call through its checks and on to the worker pool. The handler tests the
 * grant first, then the arguments, and only then splits the command and looks for its plugin; a
 * failed test is answered on the spot. It returns true once the call is answered or handed on, and
 * false, with the call still unanswered, when no plugin fits the name.
 */
#include "shell/plugin_router.hpp"

#include <memory>

#include "ipc/call_message.hpp"
#include "runtime/runtime.hpp"
#include "shell/permissions.hpp"

namespace lumdra::shell {

// The first bar ends the plugin name, so "plugin:fs|a|b" gives "fs" and "a|b". The results are
// views into key and stay untouched on false.
bool split_plugin_command(std::string_view key, std::string_view& plugin, std::string_view& command) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return false;
  key.remove_prefix(prefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return false;
  plugin = key.substr(0, bar);
  command = key.substr(bar + 1);
  return true;
}

CommandRouter::PluginHandler make_plugin_router(PluginHost& host, std::span<const PluginPtr> plugins) {
  // The handler holds host by reference, so host must outlive it too.
  return [&host, plugins](ipc::Invocation& call) -> bool {
    // Every plugin call must pass the grant of the calling window first.
    if (const auto& grant = host.context().permissions) {
      if (auto allowed = shell::check_plugin_call(*grant, call.command, call.window, call.local); !allowed) {
        call.responder.reject_text(allowed.error());
        return true;
      }
    } else {
      call.responder.reject_text(shell::not_allowed_text(call.command));
      return true;
    }
    if (auto bounded = ipc::check_plugin_args(call.command, call.args_json); !bounded) {
      call.responder.reject_text(bounded.error());
      return true;
    }
    std::string_view plugin_name, command;
    if (!split_plugin_command(call.command, plugin_name, command)) return false;
    Plugin* plugin = nullptr;
    for (const auto& p : plugins) {
      if (p->name() == plugin_name) plugin = p.get();
    }
    if (!plugin) return false;
    auto owned = std::make_shared<ipc::Invocation>(std::move(call));
    runtime::shared().async.post([plugin, owned, cmd = std::string(command)] {
      // A plugin that returns false must leave the responder unused and in place, because the
      // rejection here goes through it.
      if (!plugin->handle(cmd, *owned)) owned->responder.reject_text("Command " + owned->command + " not found");
    });
    return true;
  };
}

}  // namespace lumdra::shell
