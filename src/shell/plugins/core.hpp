// The shell's core modules that need no window, for the back end to
// register beside its own window and webview modules.
#pragma once

#include <vector>

#include "platform/app_folder.hpp"
#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// "path", "app" and "event", in that order; the path module's user folders
// come from `env`.
std::vector<PluginPtr> core_plugins(platform::EnvLookup env);

}  // namespace lumdra::shell::plugins
