// The shell's core module "path": base folders and path arithmetic for the
// page. Paths are text with '/' separators.
//
//   resolve_directory {directory, path?} -> the base folder's absolute path,
//     joined with `path` when given. directory: "AppData", "AppLocalData"
//     (both the application folder of the mediator), "AppCache",
//     "AppConfig", "Home", "Document", "Download", "Desktop", "Temp"; any
//     other name fails with "unknown directory: <name>".
//   join {paths} -> the non-empty parts joined with '/' and normalised
//     ("." when nothing is left)
//   normalize {path} -> "." and ".." resolved lexically, duplicate and
//     trailing slashes dropped ("." for an empty result)
//   resolve {paths} -> the absolute path the parts name, taken from the last
//     absolute one (else from the working folder), normalised
//   basename {path, ext?} -> the last name, `ext` cut off its end when it
//     ends so and is not the whole name
//   dirname {path} -> everything before the last name ("." for a bare name,
//     "/" for a name in the root)
//   extname {path} -> the last name's extension without the dot; fails with
//     "path has no extension: <path>" when there is none
//   is_absolute {path} -> bool
// basename of a path without a name fails with "path has no basename: <path>".
#pragma once

#include "platform/app_folder.hpp"
#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// The "path" module; the user folders come from `env`.
PluginPtr path_plugin(platform::EnvLookup env);

}  // namespace lumdra::shell::plugins
