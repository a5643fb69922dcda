// Widening of the file-system plugin's run-time scope by dialog picks.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// Admits each picked file, or each picked folder with its direct children.
void admit_picked_paths(PluginHost& host, const std::vector<std::string>& paths, bool directories);

}  // namespace lumdra::shell::plugins
