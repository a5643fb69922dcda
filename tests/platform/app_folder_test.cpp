/*
 * Checks where application data lives, how folder trees are copied and how much space a volume has
 * left. The data folder is worked out from a made-up environment passed in as a lookup, whereas
 * the copy and space tests work on real files in temporary folders. Failures are compared with the
 * exact system message and error number.
 */
#include "platform/app_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <map>
#include <string>

#include "platform/support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumdra::testing::read_file;
using lumdra::testing::TempDir;
using lumdra::testing::write_file;

namespace lumdra::platform {
namespace {

// The returned function owns the map, so it can outlive the caller's copy. An unset name gives
// nullopt and an empty one gives an empty string, which keeps the two cases apart.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppDataDir, follows_xdg_data_home_then_home) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // XDG_DATA_HOME counts only when it is an absolute path; empty or relative values fall back to
  // .local/share under HOME.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data/u"}, {"HOME", "/home/u"}}, "/data/u/com.lumdra.app"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.lumdra.app"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.lumdra.app"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.lumdra.app"},
  };
  for (const Case& c : cases) {
    Result<fs::path> dir = app_data_dir(env_of(c.env));
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(dir->string(), c.expected);
  }
}

TEST(AppDataDir, fails_with_the_cause_without_a_usable_home) {
  // Unset, empty and relative values all end in the same message, so HOME has to be absolute as
  // well.
  for (const auto& env : {std::map<std::string, std::string>{},
                          std::map<std::string, std::string>{{"HOME", ""}},
                          std::map<std::string, std::string>{{"XDG_DATA_HOME", "x"}, {"HOME", "y"}}}) {
    Result<fs::path> dir = app_data_dir(env_of(env));
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error(), "no home directory: neither XDG_DATA_HOME nor HOME is set");
  }
}

TEST(ExecutablePath, names_the_running_test_binary) {
  std::optional<fs::path> exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // Ties the test to the name of its build target; renaming the binary means changing this string.
  EXPECT_EQ(exe->filename(), "platform_tests");
}

// GoogleTest builds a new fixture for each test, so every test starts from its own untouched tree.
class CopyDir : public ::testing::Test {
 protected:
  // src/{top.txt, a/{mid.txt, b/{deep.txt}}, empty/}
  void SetUp() override {
    write_file(tmp / "src/top.txt", "top");
    write_file(tmp / "src/a/mid.txt", "mid");
    write_file(tmp / "src/a/b/deep.txt", "deep\n");
    fs::create_directories(tmp / "src/empty");
    ::chmod((tmp / "src/a/mid.txt").c_str(), 0600);
  }

  TempDir tmp;
};

TEST_F(CopyDir, copies_the_tree_with_content_and_modes) {
  // An existing target file with longer content and mode 0644 shows that copying truncates:
  // otherwise the tail of the old text would follow mid.
  write_file(tmp / "dst/a/mid.txt", "an older and longer content");
  ::chmod((tmp / "dst/a/mid.txt").c_str(), 0644);

  ASSERT_TRUE(copy_dir_recursive(tmp / "src", tmp / "dst").ok());

  EXPECT_EQ(read_file(tmp / "dst/top.txt"), "top");
  EXPECT_EQ(read_file(tmp / "dst/a/mid.txt"), "mid");
  EXPECT_EQ(read_file(tmp / "dst/a/b/deep.txt"), "deep\n");
  EXPECT_TRUE(fs::is_directory(tmp / "dst/empty"));
  // The source's 0600 must replace the target's 0644, not merely apply to newly created files.
  EXPECT_EQ(fs::status(tmp / "dst/a/mid.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CopyDir, follows_file_links_but_does_not_descend_folder_links) {
  fs::create_symlink(tmp / "src/top.txt", tmp / "src/top-link");
  ASSERT_TRUE(copy_dir_recursive(tmp / "src", tmp / "dst").ok());
  EXPECT_FALSE(fs::is_symlink(tmp / "dst/top-link"));
  EXPECT_EQ(read_file(tmp / "dst/top-link"), "top");

  // A link to a folder is copied as a file, which a folder cannot be.
  fs::create_symlink(tmp / "src/a", tmp / "src/a-link");
  // A fresh target keeps the earlier copy from affecting this result.
  Result<void> copied = copy_dir_recursive(tmp / "src", tmp / "dst2");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "Is a directory (os error 21)");
}

TEST_F(CopyDir, reports_a_missing_source_with_the_os_cause) {
  Result<void> copied = copy_dir_recursive(tmp / "missing", tmp / "dst");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "No such file or directory (os error 2)");
}

TEST_F(CopyDir, into_place_creates_the_target_only_when_complete) {
  ASSERT_TRUE(copy_dir_into_place(tmp / "src", tmp / "app/config").ok());
  EXPECT_EQ(read_file(tmp / "app/config/a/b/deep.txt"), "deep\n");
  // Nothing but the target in its parent.
  std::vector<std::string> names;
  // A temporary sibling left beside config would show up in this listing.
  for (const auto& e : fs::directory_iterator(tmp / "app")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config"});
}

TEST_F(CopyDir, into_place_leaves_nothing_when_the_copy_fails) {
  fs::create_symlink(tmp / "src/a", tmp / "src/a-link");  // fails the copy part-way

  Result<void> copied = copy_dir_into_place(tmp / "src", tmp / "app/config");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), "Is a directory (os error 21)");
  // is_empty throws when the folder is absent, so the parent must exist after the failure, with
  // neither target nor partial copy in it.
  EXPECT_TRUE(fs::is_empty(tmp / "app"));
}

TEST(AvailableSpace, answers_for_any_path_on_a_volume_and_fails_for_a_missing_one) {
  TempDir tmp;
  write_file(tmp / "f.txt", "x");
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(tmp.path().c_str(), &vfs), 0);
  // f_blocks is counted in units of f_frsize, so 1000 blocks of 4096 bytes make 4096000. The cast
  // comes first so that the product is computed in 64 bits.
  const std::uint64_t total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;

  for (const fs::path& p : {tmp.path(), tmp / "f.txt"}) {
    Result<std::uint64_t> free = available_space(p);
    ASSERT_TRUE(free.ok()) << free.error();
    // Other programs can change the free space at any moment, so only the volume's total size is a
    // steady bound.
    EXPECT_LE(*free, total);
  }
  Result<std::uint64_t> missing = available_space(tmp / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lumdra::platform
