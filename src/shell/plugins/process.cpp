#include "shell/plugins/process.hpp"

#include <memory>

#include "shell/plugins/named_plugin.hpp"

namespace lumdra::shell::plugins {

PluginPtr process_plugin() { return std::make_unique<NamedPlugin>("process"); }

}  // namespace lumdra::shell::plugins
