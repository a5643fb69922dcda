// Restart and exit of the process from the page.
//   exit {code?} -> null, then the event loop ends and the process exits
//     with `code` (0 when absent)
//   restart -> never answered: the event loop ends and the program starts
//     again
// Both hand over to the host on the main thread.
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "process" plugin with its default options.
PluginPtr process_plugin();

}  // namespace lumdra::shell::plugins
