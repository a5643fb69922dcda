// Where browsers are looked for: the built-in install candidates, the
// per-user automation folders and the path separators of the platform.
// Every platform difference of browser discovery sits here; both platforms'
// lists are plain functions of the environment, compiled everywhere, and
// the system's is chosen once in browser_locations.cpp.
//
// The environment is read only through the injected lookup; a variable that
// is not valid UTF-8 counts as unset. Nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app_folder.hpp"

namespace lumdra::browser {

enum class BrowserType { edge, chrome };

// "edge" or "chrome".
std::string_view browser_type_name(BrowserType type);

// One built-in install location.
struct BrowserCandidate {
  std::string executable_path;
  // The user data folder, ending in the profile folder "Default".
  std::string user_data_dir;
  BrowserType type = BrowserType::edge;

  bool operator==(const BrowserCandidate&) const = default;
};

// Windows: Edge then Chrome under the program folders, their user data under
// %USERPROFILE% (else "C:\Users").
std::vector<BrowserCandidate> windows_browser_candidates(const platform::EnvLookup& env);

// Linux stand-in: /usr/bin/microsoft-edge, /usr/bin/google-chrome, then
// Debian's /usr/bin/chromium as a further chrome, their user data under
// $HOME/.config (HOME unset or relative: "/home").
std::vector<BrowserCandidate> linux_browser_candidates(const platform::EnvLookup& env);

// The system's list, in order; the first entry is Edge.
std::vector<BrowserCandidate> browser_candidates(const platform::EnvLookup& env);

// Windows: %LOCALAPPDATA% (else %USERPROFILE% as it is, else "C:\Users"),
// then "\lumdra\" and the name.
std::string windows_automation_profile_dir(std::string_view name, const platform::EnvLookup& env);

// Linux stand-in: the application folder (its data folder, as every other
// per-user file; "/home/com.lumdra.app" without a home), then the name.
std::string linux_automation_profile_dir(std::string_view name, const platform::EnvLookup& env);

// The system's automation folder for `name` ("edge-automation",
// "chrome-automation"). It is not created here: the browser creates it on
// first start.
std::string automation_profile_dir(std::string_view name, const platform::EnvLookup& env);

// Whether `c` separates path components on this system ('/' on Linux; '\'
// and '/' on Windows).
bool is_path_separator(char c);

}  // namespace lumdra::browser
