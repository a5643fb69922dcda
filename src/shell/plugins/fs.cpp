#include "shell/plugins/fs.hpp"

#include <memory>

#include "shell/plugins/named_plugin.hpp"

namespace lumdra::shell::plugins {

PluginPtr fs_plugin() { return std::make_unique<NamedPlugin>("fs"); }

}  // namespace lumdra::shell::plugins
