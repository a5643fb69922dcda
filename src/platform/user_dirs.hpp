// The user's base folders on Linux: home, the XDG user folders (Documents,
// Downloads, Desktop) and the per-application data, cache and config
// folders. The environment is read only through the injected lookup.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "platform/app_folder.hpp"

namespace lumdra::platform {

struct UserDirs {
  std::filesystem::path home;
  std::filesystem::path document;
  std::filesystem::path download;
  std::filesystem::path desktop;
  // $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>); the
  // same folder as app_data_dir().
  std::filesystem::path app_data;
  // $XDG_CACHE_HOME/<identifier> (default ~/.cache/<identifier>).
  std::filesystem::path app_cache;
  // $XDG_CONFIG_HOME/<identifier> (default ~/.config/<identifier>).
  std::filesystem::path app_config;
  // $TMPDIR when absolute, else /tmp.
  std::filesystem::path temp;
};

// Resolves the folders; none of them need exist. $HOME must be an absolute
// path; otherwise fails with "no home directory: HOME is not set". An XDG
// variable that is unset, empty or relative falls back to its default.
//
// Documents, Downloads and Desktop come from the XDG_DOCUMENTS_DIR,
// XDG_DOWNLOAD_DIR and XDG_DESKTOP_DIR lines of
// `$XDG_CONFIG_HOME/user-dirs.dirs` (default ~/.config/user-dirs.dirs),
// values of the form "$HOME/Name" or "/absolute"; a missing file or line, or
// a value of another form, gives ~/Documents, ~/Downloads, ~/Desktop.
Result<UserDirs> user_dirs(const EnvLookup& env, std::string_view identifier = kAppIdentifier);

}  // namespace lumdra::platform
