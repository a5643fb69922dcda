#include "shell/plugins/opener.hpp"

#include <memory>

#include "shell/plugins/named_plugin.hpp"

namespace lumdra::shell::plugins {

PluginPtr opener_plugin() { return std::make_unique<NamedPlugin>("opener"); }

}  // namespace lumdra::shell::plugins
