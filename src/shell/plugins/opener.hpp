// Opens URLs and files in the system's default handler; its page script hands
// new-window link clicks to it.
//
//   open_url {url, with?} -> null: admitted when the url matches a `url`
//     pattern of the opener's global scope (for window "main": "mailto:*",
//     "tel:*", "http://*", "https://*"); else "Not allowed to open url <url>"
//   open_path {path, with?} -> null: admitted when the fs scope (granted or
//     run-time) admits the path; else "Not allowed to open path <path>"
//   reveal_item_in_dir {path} -> null: the same check; opens the folder that
//     holds the item
// A call that names a program (`with`) is refused, the text ending in
// " with <program>": the scope names no program.
// Launch failures read "failed to open <target>: <cause>".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/fs_scope.hpp"
#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

// How the opener starts the system's handler; tests record instead.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens an admitted URL or path in its default handler.
  virtual Result<void> open(const std::string& target) = 0;
  // Shows an admitted path in the file manager.
  virtual Result<void> reveal(const std::string& path) = 0;
};

// Runs `xdg-open TARGET` through posix_spawnp (the target one argument, no
// shell) and reaps the child on a thread of its own, without waiting for
// it. reveal opens the folder that holds the path.
std::shared_ptr<Launcher> xdg_open_launcher();

// Whether `url` matches the URL pattern: '*' matches any run of characters;
// the scheme (up to the first ':') is compared without regard to case, the
// rest exactly. A text without a valid scheme, or holding control
// characters or leading or trailing spaces, matches nothing.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// "Not allowed to open url <url>", then " with <program>" when one is named.
std::string not_allowed_url_text(std::string_view url, const std::optional<std::string>& with);
// "Not allowed to open path <path>", in the same form.
std::string not_allowed_path_text(std::string_view path, const std::optional<std::string>& with);

// The "opener" plugin; URL patterns come from the context's "opener" global
// scope at init(), paths are judged by `fs_scope`, or, when that is null, by
// the scope the fs plugin attached to the host (no path is admitted while
// there is none).
PluginPtr opener_plugin(std::shared_ptr<FsScope> fs_scope, std::shared_ptr<Launcher> launcher);

// The same with xdg-open and the fs plugin's scope found through the host.
PluginPtr opener_plugin();

}  // namespace lumdra::shell::plugins
