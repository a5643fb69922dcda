/*
 * Collects the windowless modules in a vector that owns them; env is moved into the first, so it
 * is spent after that line.
 */
#include "shell/plugins/core.hpp"

#include "shell/plugins/app.hpp"
#include "shell/plugins/event.hpp"
#include "shell/plugins/path.hpp"

namespace lumdra::shell::plugins {

std::vector<PluginPtr> core_plugins(platform::EnvLookup env) {
  std::vector<PluginPtr> plugins;
  plugins.push_back(path_plugin(std::move(env)));
  plugins.push_back(app_plugin());
  plugins.push_back(event_plugin());
  return plugins;
}

}  // namespace lumdra::shell::plugins
