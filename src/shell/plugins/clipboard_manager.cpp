#include "shell/plugins/clipboard_manager.hpp"

#include <memory>

#include "shell/plugins/named_plugin.hpp"

namespace lumdra::shell::plugins {

PluginPtr clipboard_manager_plugin() { return std::make_unique<NamedPlugin>("clipboard-manager"); }

}  // namespace lumdra::shell::plugins
