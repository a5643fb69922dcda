// Restart and exit of the process from the page.
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "process" plugin with its default options.
PluginPtr process_plugin();

}  // namespace lumdra::shell::plugins
