/*
 * Picks the browser executable and user data folder for a command from a list of candidates, and
 * completes, checks and splits the configuration that holds them. A command's configuration passes
 * through browser_config_or_default, which fills gaps from the candidates, and can then go to
 * validate_browser_config. Both validation and the launch code split the folder with
 * resolve_profile_dir, so they agree on where the folder ends and the profile name begins.
 */
#include "browser/browser_config.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "http/header_rules.hpp"
#include "ipc/command_env.hpp"
#include "platform/file_status.hpp"

namespace lumdra::browser {

namespace {

std::string trimmed(std::string_view text) { return http::trim_white_space(text); }

bool exists(const std::string& path) { return platform::path_exists(path); }


// Where `text` ends once trailing separators and "." components are dropped
// ("a/b/./" ends after "b").
std::size_t end_of_components(std::string_view text, std::size_t end) {
  // Dropping a "." can expose another separator, so both rules repeat until neither applies. A
  // lone "." and a trailing ".." stay, and split_last_component rejects them.
  while (true) {
    while (end > 0 && is_path_separator(text[end - 1])) --end;
    if (end >= 2 && text[end - 1] == '.' && is_path_separator(text[end - 2])) {
      --end;
      continue;
    }
    return end;
  }
}

struct PathTail {
  std::string parent;
  // None for an empty path, a root, or one ending in "." or "..".
  std::optional<std::string> last;
};

// For "/home/u/Default/" the result is "/home/u" and "Default". A bare "Default" has an empty
// parent.
PathTail split_last_component(std::string_view path) {
  const std::size_t end = end_of_components(path, path.size());
  std::size_t start = end;
  while (start > 0 && !is_path_separator(path[start - 1])) --start;
  const std::string_view last = path.substr(start, end - start);
  if (last.empty() || last == "." || last == "..") return {};
  std::size_t parent_end = end_of_components(path, start);
  // For "/Default" the separator before the name is also the root, and stripping it would leave an
  // empty parent. Restoring one character gives "/", which keeps it apart from a bare name.
  if (parent_end == 0 && start > 0) parent_end = 1;  // the root
  // A drive's root keeps its separator ("C:\").
  if (is_path_separator('\\') && parent_end == 2 && path[1] == ':' && start > 2) parent_end = 3;
  return {std::string(path.substr(0, parent_end)), std::string(last)};
}

// The space after "profile" is part of the test, so "Profile 2" matches but "Profiles" does not.
// Whatever follows the space is not checked for being a number.
bool names_profile(std::string_view component) {
  const std::string lower = ascii::to_lower(component);
  return lower == "default" || lower.starts_with("profile ");
}

BrowserCandidate first_or_empty(Candidates candidates) {
  return candidates.empty() ? BrowserCandidate{} : candidates.front();
}

}  // namespace

std::optional<BrowserCandidate> find_browser_of_type(BrowserType type, Candidates candidates) {
  for (const auto& candidate : candidates) {
    if (candidate.type == type && exists(candidate.executable_path)) return candidate;
  }
  return std::nullopt;
}

std::optional<BrowserCandidate> find_installed_browser(Candidates candidates) {
  for (const auto& candidate : candidates) {
    if (exists(candidate.executable_path)) return candidate;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> detect_browser_path_in(std::string_view browser_type, Candidates candidates) {
  const std::string lower = ascii::to_lower(browser_type);
  BrowserType type;
  if (lower == "chrome") {
    type = BrowserType::chrome;
  } else if (lower == "edge") {
    type = BrowserType::edge;
  } else {
    return fail("不支持的浏览器类型: " + std::string(browser_type));
  }
  std::optional<BrowserCandidate> found = find_browser_of_type(type, candidates);
  // The fallback can yield the other browser than the one asked for, and the reply holds only
  // paths, so nothing in it marks the switch.
  if (!found) found = find_installed_browser(candidates);
  if (!found) return fail("未检测到 Edge/Chrome 浏览器，请安装后重试");
  return std::vector<std::string>{found->executable_path, found->user_data_dir};
}

Result<std::vector<std::string>> detect_browser_path(ipc::CommandEnv& env, const std::string& browser_type) {
  // Candidates is a non-owning span, so the list is held in a local that outlives the call.
  const std::vector<BrowserCandidate> candidates = env.mediator.browser_candidates();
  return detect_browser_path_in(browser_type, candidates);
}

EdgeConfig default_browser_config(Candidates candidates) {
  const std::optional<BrowserCandidate> found = find_installed_browser(candidates);
  BrowserCandidate chosen = found ? *found : first_or_empty(candidates);
  if (!found) chosen.type = BrowserType::edge;
  EdgeConfig config;
  config.executable_path = std::move(chosen.executable_path);
  config.user_data_dir = std::move(chosen.user_data_dir);
  config.profile = "Default";
  config.debug_port = 9222;
  config.window_visible = true;
  config.browser_type = chosen.type;
  return config;
}

EdgeConfig resolve_browser_config(EdgeConfig config, Candidates candidates) {
  if (!exists(trimmed(config.executable_path))) {
    std::optional<BrowserCandidate> found = find_browser_of_type(config.browser_type, candidates);
    if (!found) found = find_installed_browser(candidates);
    BrowserCandidate chosen = found.value_or(first_or_empty(candidates));
    // Both paths come from the same candidate, so the folder fits the executable. The type is not
    // copied, so after a fallback it may name a different browser than the path does.
    config.executable_path = std::move(chosen.executable_path);
    config.user_data_dir = std::move(chosen.user_data_dir);
  }
  // This runs after the replacement, so it also covers a valid executable that came with a blank
  // folder.
  if (trimmed(config.user_data_dir).empty()) config.user_data_dir = first_or_empty(candidates).user_data_dir;
  return config;
}

EdgeConfig browser_config_or_default(std::optional<EdgeConfig> config, Candidates candidates) {
  return resolve_browser_config(config ? std::move(*config) : default_browser_config(candidates), candidates);
}

Result<void> validate_browser_config(const EdgeConfig& config) {
  const std::string executable = trimmed(config.executable_path);
  if (executable.empty()) return fail("浏览器可执行文件路径为空");
  if (!exists(executable)) return fail("浏览器可执行文件不存在: " + executable);
  // The check is on the split folder, not the raw one: a user data folder of just "Default" is not
  // blank, but its parent is, so it fails here.
  if (trimmed(resolve_profile_dir(config).first).empty()) return fail("用户数据目录为空");
  return ok();
}

// A profile named by the folder wins over config.profile: "/data/edge/Profile 2" with profile
// "Default" gives ("/data/edge", "Profile 2"). With "/data/edge" and a blank profile the result is
// ("/data/edge", "Default").
std::pair<std::string, std::string> resolve_profile_dir(const EdgeConfig& config) {
  std::string folder = trimmed(config.user_data_dir);
  PathTail tail = split_last_component(folder);
  // A last component that is not valid UTF-8 is treated as no profile name, so the whole folder is
  // kept.
  const std::string last = tail.last && utf8::is_valid(*tail.last) ? *tail.last : std::string();
  if (names_profile(last)) return {std::move(tail.parent), last};
  if (config.profile && !trimmed(*config.profile).empty()) return {std::move(folder), *config.profile};
  return {std::move(folder), "Default"};
}

}  // namespace lumdra::browser
