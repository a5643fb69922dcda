// Self-update from the JSON manifest with a signature check; endpoints and
// public key come from the "updater" plugin settings.
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "updater" plugin with its default options.
PluginPtr updater_plugin();

}  // namespace lumdra::shell::plugins
