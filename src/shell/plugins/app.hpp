// The shell's core module "app": the application's identity for the page.
//   version -> the package version ("3.2.0"); shell_version -> the same (the
//   shell is built with the program); name -> the package name ("Lumdra");
//   identifier -> "com.lumdra.app"; bundle_type -> "deb".
// register_listener and remove_listener answer "Command <key> not available".
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

PluginPtr app_plugin();

}  // namespace lumdra::shell::plugins
