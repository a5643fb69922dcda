// The page's file-system commands, within the scopes of the window's grant;
// configured by the "fs" plugin settings.
//
// Commands (arguments as the bridge sends them; every path is checked
// against the scope before the disk is touched, else the call fails with
// "forbidden path: <path>"):
//   read_text_file {path} -> string (UTF-8, invalid bytes as U+FFFD, a
//     leading byte-order mark dropped)
//   write_text_file {path, contents} -> null; write_file {path, data: base64}
//     -> null: replace the file atomically (temporary file, flush, rename)
//   read_file {path} -> base64 string
//   exists {path} -> bool (links followed)
//   mkdir {path, recursive?} (a folder it makes is admitted with everything
//     below it, for the rest of the run: the page may clear what it made,
//     though the scope admits only the children of a picked folder);
//   remove {path, recursive?} (a link is removed,
//     not its target); rename {oldPath, newPath}; copy_file {fromPath,
//     toPath}; create {path} (empty file, truncating one that exists);
//   truncate {path, len?} (0 by default) -> null
//   read_dir {path} -> [{name, isDirectory, isFile, isSymlink}] in
//     enumeration order, links not followed, names that are not UTF-8 skipped
// open, ftruncate, write, read_text_file_lines and read_text_file_lines_next
// answer "Command plugin:fs|<name> not available". Disk failures read
// "failed to <step> <path>: <message> (os error N)".
//
// Calls run on the calling thread (the shell's worker).
#pragma once

#include <memory>

#include "platform/app_folder.hpp"
#include "shell/fs_scope.hpp"
#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "fs" plugin over `scope`, which it shares with the dialog plugin (that
// widens it) and the opener: init() attaches it to the host (see
// attached_fs_scope) and sets the scope's granted part from the
// context's "fs" global scope, the user folders that `env` gives and the
// "requireLiteralLeadingDot" setting (true when absent). Without a home
// folder or a grant, only the run-time scope admits paths.
PluginPtr fs_plugin(std::shared_ptr<FsScope> scope, platform::EnvLookup env);

// The same with a scope of its own (reached through attached_fs_scope) and
// the process's environment.
PluginPtr fs_plugin();

}  // namespace lumdra::shell::plugins
