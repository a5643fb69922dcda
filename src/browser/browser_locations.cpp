/*
 * Builds browser install paths and per-user profile folders as plain strings, from environment
 * variables read through the injected lookup. Each variable read here passes a filter first:
 * Windows values must be valid UTF-8, a Linux home must also be absolute, and a rejected one gives
 * way to a fixed path. The Windows and Linux builders are compiled on both systems, and the #ifdef
 * at the end picks the ones that the system-neutral functions call.
 */
#include "browser/browser_locations.hpp"

#include <optional>

#include "base/utf8.hpp"
#include "platform/app_folder.hpp"

namespace lumdra::browser {

namespace {

std::optional<std::string> text_var(const platform::EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (value && !utf8::is_valid(*value)) return std::nullopt;
  return value;
}

// A relative value counts as unset, since a path built on it would depend on the working
// directory. The empty test must precede the look at the first character.
std::optional<std::string> absolute_var(const platform::EnvLookup& env, const char* name) {
  std::optional<std::string> value = text_var(env, name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return value;
}

std::string windows_home(const platform::EnvLookup& env) {
  return text_var(env, "USERPROFILE").value_or("C:\\Users");
}

std::string linux_home(const platform::EnvLookup& env) { return absolute_var(env, "HOME").value_or("/home"); }

}  // namespace

std::string_view browser_type_name(BrowserType type) { return type == BrowserType::chrome ? "chrome" : "edge"; }

std::vector<BrowserCandidate> windows_browser_candidates(const platform::EnvLookup& env) {
  const std::string home = windows_home(env);
  return {
      {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
       home + "\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default", BrowserType::edge},
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
       home + "\\AppData\\Local\\Google\\Chrome\\User Data\\Default", BrowserType::chrome},
  };
}

std::vector<BrowserCandidate> linux_browser_candidates(const platform::EnvLookup& env) {
  const std::string home = linux_home(env);
  return {
      {"/usr/bin/microsoft-edge", home + "/.config/microsoft-edge/Default", BrowserType::edge},
      {"/usr/bin/google-chrome", home + "/.config/google-chrome/Default", BrowserType::chrome},
      {"/usr/bin/chromium", home + "/.config/chromium/Default", BrowserType::chrome},
  };
}

std::string windows_automation_profile_dir(std::string_view name, const platform::EnvLookup& env) {
  std::optional<std::string> base = text_var(env, "LOCALAPPDATA");
  if (!base) base = windows_home(env);
  return *base + "\\lumdra\\" + std::string(name);
}

std::string linux_automation_profile_dir(std::string_view name, const platform::EnvLookup& env) {
  // The application folder's own data, as every other per-user file.
  const auto folder = platform::app_data_dir(env);
  // A failed folder lookup is not reported: the fallback under /home keeps the result an absolute
  // path, so callers have no error to handle.
  const std::string base = folder ? folder.value().string() : std::string("/home/") + platform::kAppIdentifier;
  return base + "/" + std::string(name);
}

#ifdef _WIN32

std::vector<BrowserCandidate> browser_candidates(const platform::EnvLookup& env) {
  return windows_browser_candidates(env);
}
std::string automation_profile_dir(std::string_view name, const platform::EnvLookup& env) {
  return windows_automation_profile_dir(name, env);
}
bool is_path_separator(char c) { return c == '\\' || c == '/'; }

#else

std::vector<BrowserCandidate> browser_candidates(const platform::EnvLookup& env) {
  return linux_browser_candidates(env);
}
std::string automation_profile_dir(std::string_view name, const platform::EnvLookup& env) {
  return linux_automation_profile_dir(name, env);
}
bool is_path_separator(char c) { return c == '/'; }

#endif

}  // namespace lumdra::browser
