// The shell's window module: the page's window actions and state queries,
// run on the main thread against the calling window.
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

PluginPtr window_plugin();

}  // namespace lumdra::shell::plugins
