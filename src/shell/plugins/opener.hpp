// Opens URLs and files in the system's default handler; its page script hands
// new-window link clicks to it.
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "opener" plugin with its default options.
PluginPtr opener_plugin();

}  // namespace lumdra::shell::plugins
