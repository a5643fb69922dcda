/*
 * Calls the six plugin factories in turn and returns their results in one vector; run_app moves
 * them into the builder from front to back, so the order of the push_back calls decides the order
 * of registration.
 */
#include "app/program_plugins.hpp"

#include "shell/plugins/clipboard_manager.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/fs.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/updater.hpp"

namespace lumdra::app {

std::vector<shell::PluginPtr> program_plugins() {
  std::vector<shell::PluginPtr> plugins;
  plugins.push_back(shell::plugins::opener_plugin());
  plugins.push_back(shell::plugins::fs_plugin());
  plugins.push_back(shell::plugins::dialog_plugin());
  plugins.push_back(shell::plugins::clipboard_manager_plugin());
  plugins.push_back(shell::plugins::updater_plugin());
  plugins.push_back(shell::plugins::process_plugin());
  return plugins;
}

}  // namespace lumdra::app
