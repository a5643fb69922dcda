// The browser configuration of browser-driven commands (`EdgeConfig`), the
// discovery of an installed browser among the install candidates, and the
// completion, validation and profile splitting of a configuration.
//
// Plain synchronous functions over texts and file-system existence queries;
// they keep no state, write no log line and never fail on a lookup: a path
// that cannot be queried counts as missing. A path exists when its metadata
// can be read, links followed (a file or a folder). White space is Unicode
// White_Space.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "browser/browser_locations.hpp"

namespace lumdra::ipc {
struct CommandEnv;
}

namespace lumdra::browser {

// Which browser a browser-driven command uses, and how it starts it.
struct EdgeConfig {
  std::string executable_path;
  std::string user_data_dir;
  // None when absent or null in JSON.
  std::optional<std::string> profile;
  std::uint16_t debug_port = 9222;
  bool window_visible = false;
  BrowserType browser_type = BrowserType::edge;

  bool operator==(const EdgeConfig&) const = default;
};

using Candidates = std::span<const BrowserCandidate>;

// The first candidate of `type` whose executable path is non-empty and exists.
std::optional<BrowserCandidate> find_browser_of_type(BrowserType type, Candidates candidates);

// The first candidate of any type (in list order: Edge first) whose
// executable path is non-empty and exists.
std::optional<BrowserCandidate> find_installed_browser(Candidates candidates);

// [executable path, user data folder] of the browser to use for
// `browser_type` ("edge" or "chrome", any case): that browser's first
// installed candidate, else the first installed candidate of any type.
// Fails with "不支持的浏览器类型: {}" (the argument as given) or
// "未检测到 Edge/Chrome 浏览器，请安装后重试".
Result<std::vector<std::string>> detect_browser_path_in(std::string_view browser_type, Candidates candidates);

// The command: detect_browser_path_in over the mediator's candidates.
Result<std::vector<std::string>> detect_browser_path(ipc::CommandEnv& env, const std::string& browser_type);

// The installed browser's paths and type (else the first candidate's, as
// edge), profile "Default", port 9222, window shown. With no candidates at
// all the paths are empty.
EdgeConfig default_browser_config(Candidates candidates);

// Completes a configuration the page sent with missing or stale values:
// - an executable path that, trimmed, is non-empty and exists keeps both
//   paths as given (untrimmed);
// - otherwise both paths are replaced by those of the first installed
//   candidate of the configured type, else of any type (the type stays as
//   configured), else of the first candidate;
// - a user data folder that is then blank becomes the first candidate's.
// Profile, port, window and type are returned unchanged.
EdgeConfig resolve_browser_config(EdgeConfig config, Candidates candidates);

// The configuration a command uses: `config`, or default_browser_config()
// when the command received none, completed by resolve_browser_config().
EdgeConfig browser_config_or_default(std::optional<EdgeConfig> config, Candidates candidates);

// The first failing check: "浏览器可执行文件路径为空" (blank executable path),
// "浏览器可执行文件不存在: {}" (the trimmed path), "用户数据目录为空" (the
// folder of resolve_profile_dir() is blank).
Result<void> validate_browser_config(const EdgeConfig& config);

// (user data folder, profile name). When the last component of the trimmed
// user data folder names a profile ("Default" or "Profile N", any case; a
// trailing separator makes no difference), the pair is its parent (empty for
// a bare name) and that component as written. Otherwise it is the trimmed
// folder and `profile` as given when not blank, else "Default".
std::pair<std::string, std::string> resolve_profile_dir(const EdgeConfig& config);

}  // namespace lumdra::browser
