// The file-system scope of the page: the granted path patterns of the "fs"
// global scope, and the run-time scope that dialog picks widen. One object
// is shared by the fs plugin (which refuses paths outside it before touching
// the disk), the dialog plugin (which widens it) and the opener (which opens
// only paths it admits).
//
// Patterns: a leading variable ($HOME, $DOCUMENT, $DOWNLOAD, $DESKTOP,
// $APPDATA, $APPLOCALDATA, $APPCACHE, $APPCONFIG, $TEMP) stands for its
// folder, matched literally; then '/'-separated segments where '*' matches
// any run of characters within one name and '?' one character, and a segment
// "**" any number of names (a trailing "/**" one or more: everything below
// the folder, not the folder itself). Unless the leading-dot rule is on,
// wildcards also match names that begin with '.'.
//
// How a path is judged: it must be absolute and free of NUL bytes. It is
// normalised lexically ("." and ".." resolved, duplicate and trailing
// slashes dropped), then the links along it are resolved on disk (also
// dangling ones and those in the last name), so a link inside an admitted
// folder that points elsewhere is judged by its target. A path is admitted
// when both its resolved folder plus its own name (the link itself) and its
// fully resolved target are admitted, and neither is denied.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/user_dirs.hpp"

namespace lumdra::shell {

struct Scope;
class PluginHost;

// "forbidden path: <path>".
std::string forbidden_path_text(std::string_view path);

class FsScope {
 public:
  FsScope();
  ~FsScope();
  FsScope(const FsScope&) = delete;
  FsScope& operator=(const FsScope&) = delete;

  // Replaces the granted allow and deny lists with the `path` values of
  // `scope`, their variables taken from `dirs` (with the links along those
  // folders resolved). A value with an unknown variable, or that is neither
  // a variable nor absolute, is dropped. Until called, only the run-time
  // scope admits anything.
  void set_granted(const shell::Scope& scope, const platform::UserDirs& dirs, bool require_literal_leading_dot);

  // Run-time widening: the file itself.
  void allow_file(const std::filesystem::path& path);
  // Run-time widening: the folder and its direct children, or everything
  // below it when `recursive`.
  void allow_directory(const std::filesystem::path& path, bool recursive = false);

  bool admits(std::string_view path) const;

  // The path to operate on for `path`: its normalised form with the links
  // of its folder resolved (the last name kept, so a link is acted on as a
  // link). Fails with forbidden_path_text(path) when not admitted.
  Result<std::filesystem::path> resolve(std::string_view path) const;

 private:
  struct Pattern;
  struct Entry;

  bool admits_resolved(const std::filesystem::path& link_level, const std::filesystem::path& target) const;
  bool admits_one(const std::filesystem::path& p) const;

  mutable std::mutex mutex_;
  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
  std::vector<Entry> runtime_;
};

// Which scope belongs to which running shell: the fs plugin attaches its
// scope to its host at init; the dialog plugin (admit_picked_paths) and the
// opener look it up there. The scope is held weakly, so it lives exactly as
// long as the fs plugin; attaching again replaces it.
void attach_fs_scope(const PluginHost& host, const std::shared_ptr<FsScope>& scope);
// The scope attached to `host`; nullptr when none is (no fs plugin, or it is
// gone).
std::shared_ptr<FsScope> attached_fs_scope(const PluginHost& host);

}  // namespace lumdra::shell
