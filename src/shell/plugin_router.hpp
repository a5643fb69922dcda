// Serves the page's plugin calls: checks each against the grant of the
// calling window, then runs it in its plugin on the worker pool.
#pragma once

#include <span>
#include <string_view>

#include "shell/command_router.hpp"
#include "shell/shell.hpp"

namespace lumdra::shell {

// Splits "plugin:NAME|COMMAND"; false when the name has another form.
bool split_plugin_command(std::string_view key, std::string_view& plugin, std::string_view& command);

// The router's plugin handler over `plugins` (which must outlive it).
CommandRouter::PluginHandler make_plugin_router(PluginHost& host, std::span<const PluginPtr> plugins);

}  // namespace lumdra::shell
