/*
 * Hands every picked path to the host's attached scope, with one flag deciding for the whole batch
 * between folder and file.
 */
#include "shell/plugins/picked_paths.hpp"

#include "shell/fs_scope.hpp"

namespace lumdra::shell::plugins {

void admit_picked_paths(PluginHost& host, const std::vector<std::string>& paths, bool directories) {
  const std::shared_ptr<FsScope> scope = attached_fs_scope(host);
  // With no scope attached, the picks are dropped silently.
  if (!scope) return;
  for (const std::string& path : paths) {
    if (directories) {
      scope->allow_directory(path);
    } else {
      scope->allow_file(path);
    }
  }
}

}  // namespace lumdra::shell::plugins
