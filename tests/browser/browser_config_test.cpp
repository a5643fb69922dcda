/*
 * Checks how a browser configuration is detected, completed, split into folder and profile, and
 * validated. Installs are faked in a temporary folder, so results do not depend on the browsers of
 * the machine. Detection, defaults and completion all choose from the same candidate list, while
 * splitting works on the text of the data folder and validation also looks for the executable.
 * Tables that vary the installs build a new set for each row, so nothing installed for one row is
 * seen by the next.
 */
#include "browser/browser_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser/support/fake_installs.hpp"

namespace fs = std::filesystem;
using lumdra::testing::FakeInstalls;
using lumdra::testing::Install;
using lumdra::testing::kChrome;
using lumdra::testing::kChromium;
using lumdra::testing::kEdge;

namespace lumdra::browser {
namespace {

template <class T>
std::string error_of(const Result<T>& r) {
  // Success becomes a plain "ok", so one text comparison covers both outcomes and an unwanted
  // success shows up in the failure message.
  return r.ok() ? "ok" : r.error();
}

// ---- detect_browser_path ----------------------------------------------------

TEST(DetectBrowserPath, answers_the_chosen_browser_else_any_installed_one) {
  constexpr const char* kNone = "未检测到 Edge/Chrome 浏览器，请安装后重试";
  struct Case {
    std::vector<Install> installed;
    std::string argument;
    std::optional<Install> answer;  // else `error`
    std::string error;
  };
  // The name matches in any letter case but is not trimmed: "EDGE" is accepted and " edge"
  // refused, quoted as it was given. An unknown name is refused before installs matter, so
  // "firefox" with nothing installed gets the unsupported text and not the one for a missing
  // browser.
  const Case cases[] = {
      {{kEdge, kChrome}, "chrome", kChrome, ""},
      {{kEdge, kChrome}, "Chrome", kChrome, ""},
      {{kEdge, kChrome}, "EDGE", kEdge, ""},
      {{kEdge, kChrome}, "edge", kEdge, ""},
      // Only Edge: asked for chrome, Edge's own paths come back.
      {{kEdge}, "chrome", kEdge, ""},
      {{kChrome}, "edge", kChrome, ""},
      // The later chrome candidate counts when the first is missing.
      {{kChromium}, "chrome", kChromium, ""},
      {{kEdge, kChromium}, "chrome", kChromium, ""},
      {{}, "edge", std::nullopt, kNone},
      {{}, "chrome", std::nullopt, kNone},
      {{kEdge, kChrome}, "FireFox", std::nullopt, "不支持的浏览器类型: FireFox"},
      {{}, "firefox", std::nullopt, "不支持的浏览器类型: firefox"},
      {{kEdge}, " edge", std::nullopt, "不支持的浏览器类型:  edge"},
      {{kEdge}, "", std::nullopt, "不支持的浏览器类型: "},
  };
  for (const auto& c : cases) {
    FakeInstalls fake;
    for (const Install i : c.installed) fake.install({i});
    const auto found = detect_browser_path_in(c.argument, fake.candidates);
    if (c.answer) {
      // The streamed part is evaluated only when the assertion fails, so the error is not read
      // from a successful result.
      ASSERT_TRUE(found.ok()) << c.argument << ": " << found.error();
      EXPECT_EQ(*found, fake.paths(*c.answer)) << c.argument;
    } else {
      EXPECT_EQ(error_of(found), c.error) << c.argument;
    }
  }
}

TEST(DetectBrowserPath, an_install_is_a_path_that_exists_file_or_folder) {
  FakeInstalls fake;
  fs::create_directories(fake.candidates[kChrome].executable_path);  // a folder counts
  // The parent folder has to exist before a link can be made in it.
  fs::create_directories(fs::path(fake.candidates[kEdge].executable_path).parent_path());
  fs::create_symlink(fake.tmp / "nowhere", fake.candidates[kEdge].executable_path);  // a dangling link does not
  // Edge is asked for, but its link leads to a path that was never created, so the search moves on
  // to Chrome, whose path is a folder.
  EXPECT_EQ(*detect_browser_path_in("edge", fake.candidates), fake.paths(kChrome));

  // A candidate with no executable path is never installed, even where "" would resolve.
  std::vector<BrowserCandidate> blank = {{"", "/data/Default", BrowserType::edge}};
  // The blank entry is the only candidate and has the type asked for, yet it is passed over and
  // the answer is the error for no browser.
  EXPECT_EQ(error_of(detect_browser_path_in("edge", blank)), "未检测到 Edge/Chrome 浏览器，请安装后重试");
}

// ---- default_browser_config -------------------------------------------------

TEST(DefaultBrowserConfig, takes_the_installed_browser_else_the_first_candidate_shown_on_9222) {
  struct Case {
    std::vector<Install> installed;
    Install paths;
    BrowserType type;
  };
  // Candidate order decides, not install order: the last row installs Chrome first and still
  // expects Edge. With nothing installed the first candidate's paths are shown although they do
  // not exist. Chromium is reported with the chrome type.
  const Case cases[] = {
      {{}, kEdge, BrowserType::edge},
      {{kChromium}, kChromium, BrowserType::chrome},
      {{kChrome, kEdge}, kEdge, BrowserType::edge},
  };
  for (const auto& c : cases) {
    FakeInstalls fake;
    for (const Install i : c.installed) fake.install({i});
    const EdgeConfig config = default_browser_config(fake.candidates);
    EdgeConfig expected{fake.candidates[c.paths].executable_path, fake.candidates[c.paths].user_data_dir,
                        "Default", 9222, true, c.type};
    EXPECT_EQ(config, expected) << c.installed.size() << " installed";
  }
  // With no candidates there is no first one to fall back on, so the paths stay blank and the
  // other fields keep their defaults.
  EXPECT_EQ(default_browser_config({}), (EdgeConfig{"", "", "Default", 9222, true, BrowserType::edge}));
}

// ---- resolve_browser_config -------------------------------------------------

TEST(ResolveBrowserConfig, replaces_both_paths_when_the_executable_is_missing) {
  struct Case {
    const char* name;
    std::vector<Install> installed;
    BrowserType type;
    Install expected;
  };
  // The type is a preference: when that browser is not installed, the paths of another installed
  // one are used. With nothing installed the first candidate's paths are filled in, even when
  // chrome was asked for.
  const Case cases[] = {
      {"chrome installed", {kEdge, kChrome}, BrowserType::chrome, kChrome},
      {"only edge, asked for chrome", {kEdge}, BrowserType::chrome, kEdge},
      {"only chromium, asked for edge", {kChromium}, BrowserType::edge, kChromium},
      {"nothing installed", {}, BrowserType::chrome, kEdge},
  };
  for (const auto& c : cases) {
    FakeInstalls fake;
    for (const Install i : c.installed) fake.install({i});
    // The folder "gone" is never created, so the executable is missing. The profile, port and flag
    // differ from the defaults, so a reset of any of them would show.
    const EdgeConfig given{(fake.tmp / "gone/browser").string(), "/my/own/data", " Work ", 9333, false, c.type};
    // Starting from a copy means only the two paths may change. The type stays as given, so a
    // chrome configuration can end up with Edge's paths.
    EdgeConfig expected = given;
    expected.executable_path = fake.candidates[c.expected].executable_path;
    expected.user_data_dir = fake.candidates[c.expected].user_data_dir;
    EXPECT_EQ(resolve_browser_config(given, fake.candidates), expected) << c.name;
  }
}

TEST(ResolveBrowserConfig, keeps_an_existing_executable_as_written_and_fills_a_blank_data_folder) {
  FakeInstalls fake;
  fake.install({kChrome});
  // The padded path must count as existing, so the check has to trim it, while the configuration
  // that comes back keeps the spaces and the tab.
  const std::string padded = "  " + fake.candidates[kChrome].executable_path + "\t";

  // The data folder has spaces around it but is not blank, so it is kept exactly. The type stays
  // edge although the executable is Chrome's.
  const EdgeConfig kept{padded, " /my/data ", std::nullopt, 9222, true, BrowserType::edge};
  EXPECT_EQ(resolve_browser_config(kept, fake.candidates), kept);

  // A blank folder becomes the first candidate's, whatever the type.
  const EdgeConfig blank{padded, " \u3000", std::nullopt, 9222, false, BrowserType::chrome};
  // The folder here is a space and U+3000, the ideographic space, so blank covers more than ASCII
  // white space. The executable exists and keeps its padding; only the folder is filled in.
  EdgeConfig filled = blank;
  filled.user_data_dir = fake.candidates[kEdge].user_data_dir;
  EXPECT_EQ(resolve_browser_config(blank, fake.candidates), filled);

  // No configuration at all: the default, completed.
  EXPECT_EQ(browser_config_or_default(std::nullopt, fake.candidates),
            (EdgeConfig{fake.candidates[kChrome].executable_path, fake.candidates[kChrome].user_data_dir, "Default",
                        9222, true, BrowserType::chrome}));
  // A given configuration is completed, not replaced by the default: its padded path and its flag
  // survive.
  EXPECT_EQ(browser_config_or_default(blank, fake.candidates), filled);
}

// ---- resolve_profile_dir ----------------------------------------------------

TEST(ResolveProfileDir, splits_a_profile_folder_off_the_user_data_folder) {
  // The last two fields are the expected pair: the user data folder and the profile name.
  struct Case {
    std::string user_data_dir;
    std::optional<std::string> profile;
    std::string folder;
    std::string name;
  };
  // The last path component counts as a profile when it is "Default" or "Profile " with a number,
  // in any letter case, after trimming and without trailing slashes or "/.". It then wins over the
  // configured profile, as in the "Work" row. "Profile2" lacks the space and "Defaults" has a
  // letter too many, so both stay part of the folder. A blank configured profile becomes
  // "Default", but " Work 1 " keeps its spaces.
  const Case cases[] = {
      {"/data/User Data/Profile 2", std::nullopt, "/data/User Data", "Profile 2"},
      {"/data/User Data/DEFAULT", "Work", "/data/User Data", "DEFAULT"},
      {"/data/User Data/Default/", std::nullopt, "/data/User Data", "Default"},
      {"/data/User Data//Default//", std::nullopt, "/data/User Data", "Default"},
      {"/data/User Data/Default/.", std::nullopt, "/data/User Data", "Default"},
      {"  /data/profile 7 \n", std::nullopt, "/data", "profile 7"},
      {"Default", std::nullopt, "", "Default"},
      {"/Default", std::nullopt, "/", "Default"},
      // Not a profile folder: the trimmed folder and the configured profile.
      {" /data/User Data ", std::nullopt, "/data/User Data", "Default"},
      {"/data/User Data", "  ", "/data/User Data", "Default"},
      {"/data/User Data", " Work 1 ", "/data/User Data", " Work 1 "},
      {"/data/Profile2", std::nullopt, "/data/Profile2", "Default"},
      {"/data/Defaults", "P", "/data/Defaults", "P"},
      {"/data/Default/..", std::nullopt, "/data/Default/..", "Default"},
      {"/data/\xff", std::nullopt, "/data/\xff", "Default"},
      {"", "x", "", "x"},
  };
  for (const auto& c : cases) {
    const EdgeConfig config{"/usr/bin/browser", c.user_data_dir, c.profile, 9222, false, BrowserType::edge};
    // The brackets make leading and trailing spaces visible in a failure message.
    EXPECT_EQ(resolve_profile_dir(config), std::make_pair(c.folder, c.name)) << "[" << c.user_data_dir << "]";
  }
}

// ---- validate_browser_config ------------------------------------------------

TEST(ValidateBrowserConfig, reports_the_first_failing_check) {
  FakeInstalls fake;
  fake.install({kEdge});
  const std::string exe = fake.candidates[kEdge].executable_path;
  const std::string missing = (fake.tmp / "gone/browser").string();
  struct Case {
    std::string executable_path;
    std::string user_data_dir;
    std::string expected;
  };
  // The second row fails on both paths and reports the executable, which fixes the order of the
  // checks. A missing executable is named without its padding. "Default" on its own is split into
  // an empty folder and a profile, so it counts as an empty data folder although the text is not
  // blank.
  const Case cases[] = {
      {"", "/data", "浏览器可执行文件路径为空"},
      {" \t ", "", "浏览器可执行文件路径为空"},
      {" " + missing + " ", "/data", "浏览器可执行文件不存在: " + missing},
      {exe, "Default", "用户数据目录为空"},
      {exe, "  ", "用户数据目录为空"},
      {" " + exe + " ", "/data/Profile 1", "ok"},
      {exe, "/data", "ok"},
  };
  for (const auto& c : cases) {
    // The profile is left unset, so any profile name has to come from the data folder itself.
    const EdgeConfig config{c.executable_path, c.user_data_dir, std::nullopt, 9222, false, BrowserType::edge};
    EXPECT_EQ(error_of(validate_browser_config(config)), c.expected) << "[" << c.executable_path << "]";
  }
}

}  // namespace
}  // namespace lumdra::browser
