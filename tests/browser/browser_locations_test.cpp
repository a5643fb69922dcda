/*
 * Checks where the browser code looks for installed browsers and where it keeps automation
 * profiles, under both the Windows and the Linux rules. The tests turn small maps of environment
 * variables into a lookup function and compare the paths built from it, so the machine's own
 * environment plays no part. The Windows and Linux functions run on any platform, while the
 * platform-neutral ones are compared just in builds without _WIN32, where they must give the Linux
 * answers.
 */
#include "browser/browser_locations.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lumdra::browser {
namespace {

platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The map is moved into the lambda, so the lookup owns its variables and may outlive the
  // caller's map. A name that is not in the map gives nullopt, which is different from a variable
  // set to "".
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(BrowserLocations, windows_candidates_are_edge_then_chrome_under_the_user_profile) {
  // Pairs an environment with the home folder expected from it. A missing USERPROFILE and one that
  // is not UTF-8 both end at C:\Users.
  const std::pair<std::map<std::string, std::string>, std::string> homes[] = {
      {{{"USERPROFILE", "D:\\Users\\ann"}}, "D:\\Users\\ann"},
      {{}, "C:\\Users"},
      {{{"USERPROFILE", "D:\\Users\\\xff"}}, "C:\\Users"},  // not valid UTF-8
  };
  for (const auto& [vars, home] : homes) {
    // The home folder changes just the profile paths; the program paths are fixed. Vector equality
    // also pins the order.
    const std::vector<BrowserCandidate> expected = {
        {"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
         home + "\\AppData\\Local\\Microsoft\\Edge\\User Data\\Default", BrowserType::edge},
        {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
         home + "\\AppData\\Local\\Google\\Chrome\\User Data\\Default", BrowserType::chrome},
    };
    EXPECT_EQ(windows_browser_candidates(env_of(vars)), expected) << home;
  }
}

TEST(BrowserLocations, linux_candidates_are_edge_chrome_then_chromium_under_home) {
  const std::vector<BrowserCandidate> expected = {
      {"/usr/bin/microsoft-edge", "/home/ann/.config/microsoft-edge/Default", BrowserType::edge},
      {"/usr/bin/google-chrome", "/home/ann/.config/google-chrome/Default", BrowserType::chrome},
      {"/usr/bin/chromium", "/home/ann/.config/chromium/Default", BrowserType::chrome},
  };
  EXPECT_EQ(linux_browser_candidates(env_of({{"HOME", "/home/ann"}})), expected);
  // Without HOME the base is /home itself, with no user folder in the path.
  EXPECT_EQ(linux_browser_candidates(env_of({})).front().user_data_dir, "/home/.config/microsoft-edge/Default");
#ifndef _WIN32
  EXPECT_EQ(browser_candidates(env_of({{"HOME", "/home/ann"}})), expected);
#endif
}

TEST(BrowserLocations, automation_folders_fall_back_in_order) {
  // LOCALAPPDATA comes first, then USERPROFILE, then C:\Users. A value that is not UTF-8 counts as
  // absent: the second row lands in D:\U.
  const std::pair<std::map<std::string, std::string>, std::string> windows[] = {
      {{{"LOCALAPPDATA", "D:\\L"}, {"USERPROFILE", "D:\\U"}}, "D:\\L\\lumdra\\edge-automation"},
      {{{"LOCALAPPDATA", "D:\\\xff"}, {"USERPROFILE", "D:\\U"}}, "D:\\U\\lumdra\\edge-automation"},
      {{{"USERPROFILE", "D:\\U"}}, "D:\\U\\lumdra\\edge-automation"},
      {{}, "C:\\Users\\lumdra\\edge-automation"},
  };
  for (const auto& [vars, expected] : windows) {
    EXPECT_EQ(windows_automation_profile_dir("edge-automation", env_of(vars)), expected);
  }
  // XDG_DATA_HOME counts when it is an absolute path, so "relative" falls through to HOME plus
  // .local/share. With neither variable the base is plain /home, without .local/share.
  const std::pair<std::map<std::string, std::string>, std::string> linux[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/ann"}}, "/x/data/com.lumdra.app/chrome-automation"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/ann"}}, "/home/ann/.local/share/com.lumdra.app/chrome-automation"},
      {{{"HOME", "/home/ann"}}, "/home/ann/.local/share/com.lumdra.app/chrome-automation"},
      {{}, "/home/com.lumdra.app/chrome-automation"},
  };
  for (const auto& [vars, expected] : linux) {
    EXPECT_EQ(linux_automation_profile_dir("chrome-automation", env_of(vars)), expected);
#ifndef _WIN32
    EXPECT_EQ(automation_profile_dir("chrome-automation", env_of(vars)), expected);
#endif
  }
}

}  // namespace
}  // namespace lumdra::browser
