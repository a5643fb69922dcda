// The program's plugins, in registration order: the one list that the
// window and the command host (lumdra-cmd) both install. The shell's own
// core plugins (window, path, event, app) come with each back end.
#pragma once

#include <vector>

#include "shell/shell.hpp"

namespace lumdra::app {

// opener, fs, dialog, clipboard-manager, updater, process.
std::vector<shell::PluginPtr> program_plugins();

}  // namespace lumdra::app
