// The page's clipboard commands.
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "clipboard-manager" plugin with its default options.
PluginPtr clipboard_manager_plugin();

}  // namespace lumdra::shell::plugins
