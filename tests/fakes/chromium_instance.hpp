// Debian's /usr/bin/chromium, headless, on a port it picks itself (read
// from DevToolsActivePort) with an empty profile in a temporary folder;
// ended (its process group) and the folder removed on destruction. Suites
// skip with available()'s reason when chromium is absent.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "browser/browser_config.hpp"

namespace lumdra::testing {

inline constexpr const char* kChromiumPath = "/usr/bin/chromium";

// Whether /usr/bin/chromium exists.
bool chromium_available();

class ChromiumInstance {
 public:
  // Starts chromium and waits (bounded, about 30 s) for its DevTools port;
  // started() tells whether it came up, failure() why not.
  ChromiumInstance();
  ~ChromiumInstance();
  ChromiumInstance(const ChromiumInstance&) = delete;
  ChromiumInstance& operator=(const ChromiumInstance&) = delete;

  bool started() const { return port_ != 0; }
  const std::string& failure() const { return failure_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& profile() const { return profile_; }
  bool alive() const;

 private:
  std::filesystem::path profile_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::string failure_;
};

// A folder under the system's temporary folder, removed on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

// The browser settings that attach to `chromium`.
inline browser::EdgeConfig chromium_config(const ChromiumInstance& chromium) {
  return browser::EdgeConfig{kChromiumPath, chromium.profile().string(), std::nullopt,
                             chromium.port(), false,                      browser::BrowserType::chrome};
}

}  // namespace lumdra::testing
