// Native message, confirm and file dialogs; its page script turns alert() and
// confirm() into them.
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "dialog" plugin with its default options.
PluginPtr dialog_plugin();

}  // namespace lumdra::shell::plugins
