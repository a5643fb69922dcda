/*
 * Works out the user's folders from environment variables and the user-dirs.dirs file, without
 * checking that the results exist. HOME is settled first, since it is both the base of the XDG
 * defaults and what `$HOME` in the file stands for; the config base comes next because it locates
 * that file. Unusable variables and lines count as absent, so only HOME can make the lookup fail.
 */
#include "platform/user_dirs.hpp"

#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace lumdra::platform {

namespace {

std::optional<fs::path> absolute_var(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

fs::path xdg_base(const EnvLookup& env, const char* name, const fs::path& fallback) {
  if (auto dir = absolute_var(env, name)) return *dir;
  return fallback;
}

// The value of a `KEY="value"` line with its backslash escapes undone;
// nothing when the line is not of that form.
std::optional<std::string> quoted_value(std::string_view line, std::string_view key) {
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line.substr(i, key.size()) != key) return std::nullopt;
  i = line.find_first_not_of(" \t", i + key.size());
  // Also rejects a longer name that merely begins with `key`: for XDG_DESKTOP_DIR2 the character
  // found here is the 2.
  if (i == std::string_view::npos || line[i] != '=') return std::nullopt;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string_view::npos || line[i] != '"') return std::nullopt;
  std::string value;
  for (++i; i < line.size(); ++i) {
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // value. Text after the closing quote is ignored.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value.push_back(line[++i]);
    } else if (line[i] == '"') {
      return value;
    } else {
      value.push_back(line[i]);
    }
  }
  return std::nullopt;  // no closing quote
}

// "$HOME", "$HOME/rel" or "/abs"; nothing for any other form.
std::optional<fs::path> user_dir_value(const std::string& value, const fs::path& home) {
  if (value == "$HOME") return home;
  if (value.starts_with("$HOME/")) return (home / value.substr(6)).lexically_normal();
  if (!value.empty() && value[0] == '/') return fs::path(value).lexically_normal();
  return std::nullopt;
}

struct XdgUserDirs {
  std::optional<fs::path> documents, download, desktop;
};

XdgUserDirs read_user_dirs_file(const fs::path& file, const fs::path& home) {
  XdgUserDirs dirs;
  // If the file cannot be opened, the first getline fails and all three folders stay empty, which
  // selects the defaults.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const struct {
      const char* key;
      std::optional<fs::path>* slot;
    } keys[] = {{"XDG_DOCUMENTS_DIR", &dirs.documents},
                {"XDG_DOWNLOAD_DIR", &dirs.download},
                {"XDG_DESKTOP_DIR", &dirs.desktop}};
    // A later line for the same key replaces an earlier one, unless its value has an unusable
    // form.
    for (const auto& k : keys) {
      if (auto value = quoted_value(line, k.key)) {
        if (auto dir = user_dir_value(*value, home)) *k.slot = *dir;
      }
    }
  }
  return dirs;
}

}  // namespace

Result<UserDirs> user_dirs(const EnvLookup& env, std::string_view identifier) {
  std::optional<fs::path> home = absolute_var(env, "HOME");
  if (!home) return fail("no home directory: HOME is not set");

  UserDirs d;
  d.home = home->lexically_normal();
  // lexically_normal keeps a trailing slash, so "/home/u/" has an empty filename and parent_path
  // turns it into "/home/u". The size test leaves a home of "/" alone.
  if (d.home.string().size() > 1 && !d.home.has_filename()) d.home = d.home.parent_path();

  const fs::path config_home = xdg_base(env, "XDG_CONFIG_HOME", d.home / ".config");
  const XdgUserDirs xdg = read_user_dirs_file(config_home / "user-dirs.dirs", d.home);
  d.document = xdg.documents.value_or(d.home / "Documents");
  d.download = xdg.download.value_or(d.home / "Downloads");
  d.desktop = xdg.desktop.value_or(d.home / "Desktop");

  const std::string id(identifier);
  d.app_data = xdg_base(env, "XDG_DATA_HOME", d.home / ".local" / "share") / id;
  d.app_cache = xdg_base(env, "XDG_CACHE_HOME", d.home / ".cache") / id;
  d.app_config = config_home / id;
  d.temp = absolute_var(env, "TMPDIR").value_or(fs::path("/tmp"));
  return d;
}

}  // namespace lumdra::platform
