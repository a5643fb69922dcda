#include "shell/plugins/updater.hpp"

#include <memory>

#include "shell/plugins/named_plugin.hpp"

namespace lumdra::shell::plugins {

PluginPtr updater_plugin() { return std::make_unique<NamedPlugin>("updater"); }

}  // namespace lumdra::shell::plugins
