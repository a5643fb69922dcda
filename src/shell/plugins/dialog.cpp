#include "shell/plugins/dialog.hpp"

#include <memory>

#include "shell/plugins/named_plugin.hpp"

namespace lumdra::shell::plugins {

PluginPtr dialog_plugin() { return std::make_unique<NamedPlugin>("dialog"); }

}  // namespace lumdra::shell::plugins
