// The page's file-system commands, within the scopes of the window's grant;
// configured by the "fs" plugin settings.
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "fs" plugin with its default options.
PluginPtr fs_plugin();

}  // namespace lumdra::shell::plugins
