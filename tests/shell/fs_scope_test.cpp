/*
 * Exercises FsScope, which decides whether a path may be touched, against real folders and
 * symlinks in a temporary directory. The fixture lays out a home and an outside folder, and
 * grant() turns an environment map into user folders and loads the main window's "fs" scope with
 * them. The scope starts empty, so home paths are admitted only after grant(), while allow_file
 * and allow_directory widen it at run time. Tests ask admits() for a yes or no, and resolve()
 * where the resulting path or error text matters. The closing test leaves the scope aside and
 * checks platform::user_dirs, which supplies those folders.
 */
#include "shell/fs_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/permissions.hpp"
#include "platform/support/temp_dir.hpp"
#include "shell/support/fake_host.hpp"

namespace fs = std::filesystem;
using lumdra::testing::env_of;
using lumdra::testing::TempDir;
using lumdra::testing::write_file;

namespace lumdra::shell {
namespace {

// home and outside are siblings under one temporary directory, so "../outside" from home leads to
// a real folder that is not granted.
class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(outside());
  }

  fs::path home() const { return tmp / "home"; }
  fs::path outside() const { return tmp / "outside"; }
  // The text is joined but not normalised, so ".." parts reach the scope as written. `rel` must be
  // relative: joining an absolute path would replace the home folder.
  std::string in_home(const std::string& rel) const { return (home() / rel).string(); }
  std::string out(const std::string& rel) const { return (outside() / rel).string(); }

  // The granted scope of window "main" with the user folders of `env_vars`
  // (HOME is the fixture's home unless given).
  void grant(std::map<std::string, std::string> env_vars = {}, bool literal_leading_dot = false) {
    // emplace leaves an existing key alone, so a HOME passed by the caller wins over the
    // fixture's.
    env_vars.emplace("HOME", home().string());
    auto dirs = platform::user_dirs(env_of(env_vars));
    // A failed ASSERT returns from grant() only; the calling test runs on with a scope that was
    // never granted.
    ASSERT_TRUE(dirs.ok()) << dirs.error();
    scope.set_granted(*shell::main_window_permissions().global_scope("fs"), *dirs, literal_leading_dot);
  }

  TempDir tmp;
  // GoogleTest builds a new fixture for each test, so widening done in one cannot reach another.
  FsScope scope;
};

TEST_F(FsScopeTest, admits_the_profile_tree_including_dot_names_and_nothing_outside) {
  grant();
  write_file(home() / ".bashrc", "x");
  // Dot segments are worked out before judging: sub/../.hidden becomes home/.hidden and passes,
  // a/../../outside/x.txt climbs out and fails. The home2 case rules out a plain text-prefix
  // comparison. Apart from home and .bashrc the admitted paths do not exist, since a file about to
  // be written must pass too. The NUL is added as a std::string because a C string would end at
  // "x", which is an admissible name.
  const std::pair<std::string, bool> cases[] = {
      {home().string(), true},
      {in_home(".bashrc"), true},
      {in_home(".config/lumdra/x.json"), true},
      {in_home(".local/share/com.lumdra.app/config/config.json"), true},
      {in_home("a/b/c/d/new.txt"), true},
      {in_home("Documents/export.txt"), true},
      {in_home("sub/../.hidden"), true},
      {home().string() + "//double//slash", true},
      {home().string() + "/trailing/", true},
      {out("x.txt"), false},
      {outside().string(), false},
      {tmp.path().string(), false},
      {"/etc/passwd", false},
      {"/", false},
      {in_home("../outside/x.txt"), false},
      {in_home("a/../../outside/x.txt"), false},
      {home().string() + "/../home2/x", false},
      {"relative/path.txt", false},
      {"", false},
      {in_home("x") + std::string(1, '\0') + "y", false},
  };
  for (const auto& [path, admitted] : cases) EXPECT_EQ(scope.admits(path), admitted) << path;

  // The error quotes the path as it was asked for, with its ".." still in place.
  Result<fs::path> refused = scope.resolve(in_home("../outside/x.txt"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "forbidden path: " + in_home("../outside/x.txt"));
}

TEST_F(FsScopeTest, judges_a_link_by_its_target) {
  grant();
  write_file(outside() / "secret.txt", "s");
  fs::create_directories(home() / "real");
  // create_symlink takes the target first and the link's own path second.
  fs::create_symlink(outside(), home() / "out-dir");
  fs::create_symlink(outside() / "secret.txt", home() / "out-file");
  // not-yet is never created. Where the link points still decides, so a write through it cannot
  // land outside.
  fs::create_symlink(outside() / "not-yet", home() / "dangling");
  // A relative target is read from the folder holding the link, so this one leads to the outside
  // folder.
  fs::create_symlink("../outside", home() / "relative-out");
  fs::create_symlink(home() / "real", home() / "in-dir");
  // These two links point at each other; following them has no end, and the answer must be a
  // refusal.
  fs::create_symlink("loop-b", home() / "loop-a");
  fs::create_symlink("loop-a", home() / "loop-b");

  const std::pair<std::string, bool> cases[] = {
      {in_home("out-dir/secret.txt"), false}, {in_home("out-dir/new.txt"), false},
      {in_home("out-dir"), false},            {in_home("out-file"), false},
      {in_home("dangling"), false},           {in_home("relative-out/secret.txt"), false},
      {in_home("in-dir/x.txt"), true},        {in_home("in-dir"), true},
      {in_home("loop-a"), false},
  };
  for (const auto& [path, admitted] : cases) EXPECT_EQ(scope.admits(path), admitted) << path;
}

TEST_F(FsScopeTest, acts_on_a_link_itself_with_its_folder_resolved) {
  grant();
  fs::create_directories(home() / "real");
  fs::create_symlink(home() / "real", home() / "in-dir");
  Result<fs::path> link = scope.resolve(in_home("in-dir"));
  ASSERT_TRUE(link.ok()) << link.error();
  // Only the folder part is resolved when the last name is a link, so the result names the link
  // and not "real". The expected value uses canonical(home()) because the temporary directory may
  // itself sit behind a link.
  EXPECT_EQ(*link, fs::canonical(home()) / "in-dir");
  // Here in-dir is no longer the last name, so it is followed to real; x/.. then cancels out
  // although x does not exist, leaving real/y.txt.
  Result<fs::path> below = scope.resolve(in_home("in-dir/./x/../y.txt"));
  ASSERT_TRUE(below.ok()) << below.error();
  EXPECT_EQ(*below, fs::canonical(home()) / "real" / "y.txt");
}

TEST_F(FsScopeTest, widens_by_a_picked_folder_to_its_direct_children_only) {
  grant();
  const fs::path picked = outside() / "picked";
  fs::create_directories(picked);
  scope.allow_directory(picked);
  EXPECT_TRUE(scope.admits(picked.string()));
  EXPECT_TRUE(scope.admits((picked / "export.txt").string()));
  EXPECT_TRUE(scope.admits((picked / ".hidden").string()));
  EXPECT_FALSE(scope.admits((picked / "sub" / "export.txt").string()));
  // sub/../.. steps back over picked itself, giving outside/elsewhere.txt, a sibling of the picked
  // folder.
  EXPECT_FALSE(scope.admits((picked / "sub/../../elsewhere.txt").string()));
  EXPECT_FALSE(scope.admits(out("sibling.txt")));

  // deep does not exist when it is allowed. The deeper case shows that whole folder names are
  // compared, not leading text.
  scope.allow_directory(outside() / "deep", /*recursive=*/true);
  EXPECT_TRUE(scope.admits(out("deep/a/b/c.txt")));
  EXPECT_FALSE(scope.admits(out("deeper/a.txt")));
}

TEST_F(FsScopeTest, widens_by_a_save_picked_file_to_that_file_only) {
  const fs::path chosen = outside() / "list.txt";  // need not exist yet
  scope.allow_file(chosen);
  EXPECT_TRUE(scope.admits(chosen.string()));
  EXPECT_FALSE(scope.admits(out("list.txt.bak")));
  EXPECT_FALSE(scope.admits(outside().string()));
  // Nothing granted yet: the profile is not admitted by the run-time scope.
  EXPECT_FALSE(scope.admits(in_home("a.txt")));
}

TEST_F(FsScopeTest, keeps_a_picked_link_admitted_through_its_target) {
  grant();
  write_file(outside() / "target.txt", "t");
  fs::create_symlink(outside() / "target.txt", home() / "picked-link");
  // The link's own path already lies in the granted home tree, yet it is refused for its target.
  // Picking it must therefore cover the target too.
  EXPECT_FALSE(scope.admits(in_home("picked-link")));
  scope.allow_file(home() / "picked-link");
  EXPECT_TRUE(scope.admits(in_home("picked-link")));
}

TEST_F(FsScopeTest, reaches_user_folders_that_lie_outside_the_profile) {
  fs::create_directories(tmp / "config");
  write_file(tmp / "config" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DOCUMENTS_DIR=\"" + out("docs") + "\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  // The file has to be written before this call, because user_dirs reads it while grant() runs.
  // XDG_CONFIG_HOME moves the lookup away from home/.config.
  grant({{"XDG_CONFIG_HOME", (tmp / "config").string()}});
  EXPECT_TRUE(scope.admits(out("docs")));
  EXPECT_TRUE(scope.admits(out("docs/a/b.xlsx")));
  EXPECT_TRUE(scope.admits(out("docs/.dot")));
  EXPECT_FALSE(scope.admits(out("docs-other/a")));
  EXPECT_FALSE(scope.admits(out("x.txt")));
}

TEST_F(FsScopeTest, honours_the_leading_dot_rule_when_it_is_on) {
  // With the flag on, wildcards do not match a name that starts with a dot. This holds at every
  // level: a/.git/config is refused for its middle folder.
  grant({}, /*literal_leading_dot=*/true);
  EXPECT_TRUE(scope.admits(in_home("visible.txt")));
  EXPECT_FALSE(scope.admits(in_home(".bashrc")));
  EXPECT_FALSE(scope.admits(in_home("a/.git/config")));
}

TEST(UserDirs, reads_the_xdg_user_dirs_file_and_falls_back_per_folder) {
  TempDir tmp;
  // The lines differ on purpose: a $HOME prefix with a non-ASCII name, spaces around "=" with a CR
  // ending, and a relative value, which is dropped in favour of home/Documents.
  write_file(tmp / "home" / ".config" / "user-dirs.dirs",
             "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
             "  XDG_DOWNLOAD_DIR = \"/data/dl\"\r\n"
             "XDG_DOCUMENTS_DIR=relative\n"
             "XDG_MUSIC_DIR=\"$HOME/Music\"\n");
  const std::string home = (tmp / "home").string();
  // The trailing slash must be trimmed, since fs::path treats "/a/" and "/a" as unequal.
  auto dirs = platform::user_dirs(env_of({{"HOME", home + "/"}}));
  ASSERT_TRUE(dirs.ok()) << dirs.error();
  EXPECT_EQ(dirs->home, fs::path(home));
  EXPECT_EQ(dirs->desktop, fs::path(home) / "桌面");
  EXPECT_EQ(dirs->download, fs::path("/data/dl"));
  EXPECT_EQ(dirs->document, fs::path(home) / "Documents");
  EXPECT_EQ(dirs->app_data, fs::path(home) / ".local/share/com.lumdra.app");
  EXPECT_EQ(dirs->app_cache, fs::path(home) / ".cache/com.lumdra.app");
  EXPECT_EQ(dirs->app_config, fs::path(home) / ".config/com.lumdra.app");
  EXPECT_EQ(dirs->temp, fs::path("/tmp"));

  // A relative XDG value is ignored, so the cache folder falls back to home/.cache, while an
  // absolute one is used even if the folder does not exist.
  auto xdg = platform::user_dirs(env_of({{"HOME", home},
                                         {"XDG_DATA_HOME", "/d"},
                                         {"XDG_CACHE_HOME", "rel"},
                                         {"XDG_CONFIG_HOME", "/nowhere"},
                                         {"TMPDIR", "/var/tmp"}}));
  ASSERT_TRUE(xdg.ok());
  EXPECT_EQ(xdg->app_data, fs::path("/d/com.lumdra.app"));
  EXPECT_EQ(xdg->app_cache, fs::path(home) / ".cache/com.lumdra.app");
  EXPECT_EQ(xdg->app_config, fs::path("/nowhere/com.lumdra.app"));
  // The file under home/.config still names another desktop folder, so this also shows that it is
  // not read once XDG_CONFIG_HOME points elsewhere.
  EXPECT_EQ(xdg->desktop, fs::path(home) / "Desktop");  // no file under /nowhere
  EXPECT_EQ(xdg->temp, fs::path("/var/tmp"));

  auto none = platform::user_dirs(env_of({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no home directory: HOME is not set");
}

}  // namespace
}  // namespace lumdra::shell
