#include "platform/folder_walk.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/support/temp_dir.hpp"
#include "platform/support/unprivileged.hpp"

namespace fs = std::filesystem;
using lumdra::testing::TempDir;
using lumdra::testing::write_file;

namespace lumdra::platform {

// For readable failure messages.
void PrintTo(const WalkEntry& e, std::ostream* os) { *os << "{" << e.path << ", " << e.dir_name << "}"; }
bool operator==(const WalkEntry& a, const WalkEntry& b) {
  return a.path == b.path && a.dir_name == b.dir_name;
}

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::vector<WalkEntry> walk_ok(const fs::path& dir) {
  Result<std::vector<WalkEntry>> walked = walk_local_dir(dir.string());
  EXPECT_TRUE(walked.ok()) << walked.error();
  return walked.ok() ? *walked : std::vector<WalkEntry>{};
}

// The files under `folder` in the order the file system lists them, depth
// first, with the drive folder each belongs in.
void expected_walk(const fs::path& folder, const std::string& rel, std::vector<WalkEntry>& out) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_directory()) {
      expected_walk(e.path(), rel + "/" + e.path().filename().string(), out);
    } else {
      out.push_back({e.path().string(), rel});
    }
  }
}

TEST(WalkLocalDir, lists_files_with_their_drive_folder_in_enumeration_order) {
  TempDir tmp;
  write_file(tmp / "photos/a.jpg", "a");
  write_file(tmp / "photos/trip/b.jpg", "b");

  std::vector<WalkEntry> walked = walk_ok(tmp / "photos");
  const WalkEntry a{(tmp / "photos/a.jpg").string(), "photos"};
  const WalkEntry b{(tmp / "photos/trip/b.jpg").string(), "photos/trip"};
  const bool a_first = fs::directory_iterator(tmp / "photos")->path().filename() == "a.jpg";
  const std::vector<WalkEntry> expected = a_first ? std::vector<WalkEntry>{a, b} : std::vector<WalkEntry>{b, a};
  EXPECT_EQ(walked, expected);
}

TEST(WalkLocalDir, lists_a_sub_folders_files_where_the_sub_folder_was_met) {
  TempDir tmp;
  for (const char* f : {"x.txt", "w.txt", "sub/y.txt", "sub/v.txt", "sub/deeper/z.txt", "other/u.txt",
                        "other/empty-too/.keep"}) {
    write_file(tmp / "root" / f, f);
  }
  fs::create_directories(tmp / "root/empty");

  std::vector<WalkEntry> expected;
  expected_walk(tmp / "root", "root", expected);
  ASSERT_EQ(expected.size(), 7u);
  EXPECT_EQ(walk_ok(tmp / "root"), expected);
}

TEST(WalkLocalDir, gives_nothing_for_empty_folders) {
  TempDir tmp;
  fs::create_directories(tmp / "root/a/b");
  fs::create_directories(tmp / "root/c");
  EXPECT_TRUE(walk_ok(tmp / "root").empty());
}

TEST(WalkLocalDir, names_the_root_by_the_last_plain_component) {
  TempDir tmp;
  write_file(tmp / "photos/sub/f.txt", "f");
  write_file(tmp / "bad\xff/f.txt", "f");
  struct Case {
    std::string dir;
    std::string dir_name;
  };
  const Case cases[] = {
      {(tmp / "photos/sub").string() + "/", "sub"},
      {(tmp / "photos/sub").string() + "/./", "sub"},
      {(tmp / "photos/sub/..").string(), "upload"},
      {(tmp / "bad\xff").string(), "upload"},
  };
  for (const Case& c : cases) {
    std::vector<WalkEntry> walked = walk_ok(c.dir);
    ASSERT_EQ(walked.size(), 1u) << c.dir;
    EXPECT_EQ(walked[0].dir_name.substr(0, c.dir_name.size()), c.dir_name) << c.dir;
    EXPECT_TRUE(walked[0].path.ends_with("/f.txt")) << c.dir;
  }
}

TEST(WalkLocalDir, keeps_names_that_are_not_utf8_with_a_replacement_character) {
  TempDir tmp;
  write_file(tmp / "root/caf\xe9/\xff.txt", "x");

  std::vector<WalkEntry> walked = walk_ok(tmp / "root");
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked[0].dir_name, "root/caf" + kFffd);
  EXPECT_EQ(walked[0].path, (tmp / "root").string() + "/caf" + kFffd + "/" + kFffd + ".txt");
}

TEST(WalkLocalDir, follows_links_and_skips_what_is_neither_file_nor_folder) {
  TempDir tmp;
  const fs::path root = tmp / "root";
  write_file(root / "real/f.txt", "f");
  write_file(tmp / "outside/o.txt", "o");
  fs::create_directory_symlink(tmp / "outside", root / "linked");
  fs::create_directory_symlink(root / "real", root / "real-again");  // one folder: walked once
  fs::create_symlink(root / "real/f.txt", root / "f-link");
  fs::create_symlink(tmp / "nowhere", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

  std::vector<std::string> seen;
  for (const WalkEntry& e : walk_ok(root)) seen.push_back(e.dir_name + " " + e.path.substr(root.string().size()));
  std::sort(seen.begin(), seen.end());
  // Whichever of the two ways in is met first lists the folder.
  const bool real_first = std::find(seen.begin(), seen.end(), "root/real /real/f.txt") != seen.end();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "root /f-link", "root/linked /linked/o.txt",
                      real_first ? "root/real /real/f.txt" : "root/real-again /real-again/f.txt"}));
}

TEST(WalkLocalDir, enters_each_real_folder_once_however_many_links_lead_to_it) {
  // A chain of folders each holding two links to the next: walked by path,
  // it would list 2^depth files.
  TempDir tmp;
  constexpr int kDepth = 40;
  for (int i = 0; i < kDepth; ++i) fs::create_directories(tmp / ("d" + std::to_string(i)));
  for (int i = 0; i + 1 < kDepth; ++i) {
    const fs::path next = tmp / ("d" + std::to_string(i + 1));
    fs::create_directory_symlink(next, tmp / ("d" + std::to_string(i)) / "a");
    fs::create_directory_symlink(next, tmp / ("d" + std::to_string(i)) / "b");
  }
  write_file(tmp / ("d" + std::to_string(kDepth - 1)) / "f.txt", "f");
  EXPECT_EQ(walk_ok(tmp / "d0").size(), 1u);
}

TEST(WalkLocalDir, fails_past_the_stated_number_of_files) {
  TempDir tmp;
  for (int i = 0; i < 5; ++i) write_file(tmp / "root" / ("f" + std::to_string(i)), "x");
  EXPECT_EQ(walk_local_dir((tmp / "root").string(), 5).ok(), true);
  const auto over = walk_local_dir((tmp / "root").string(), 4);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "读取目录失败: 文件数超过上限 4");
}

TEST(WalkLocalDir, does_not_enter_a_folder_already_on_its_path) {
  // One cycle per tree: each alone would grow the walk until the system's
  // link limit, so a missing check shows as a long list, not a hang.
  for (const char* target : {"root", "root/sub"}) {
    TempDir tmp;
    write_file(tmp / "root/sub/f.txt", "f");
    fs::create_directory_symlink(tmp / target, tmp / "root/sub/loop");

    std::vector<WalkEntry> walked = walk_ok(tmp / "root");
    EXPECT_EQ(walked, (std::vector<WalkEntry>{{(tmp / "root/sub/f.txt").string(), "root/sub"}})) << target;
  }
}

TEST(WalkLocalDir, fails_when_a_folder_cannot_be_opened) {
  TempDir tmp;
  write_file(tmp / "file.txt", "x");
  struct Case {
    fs::path dir;
    std::string error;
  };
  const Case cases[] = {
      {tmp / "missing", "读取目录失败: No such file or directory (os error 2)"},
      {tmp / "file.txt", "读取目录失败: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    Result<std::vector<WalkEntry>> walked = walk_local_dir(c.dir.string());
    ASSERT_FALSE(walked.ok());
    EXPECT_EQ(walked.error(), c.error);
  }
}

TEST(WalkLocalDir, fails_as_a_whole_when_a_sub_folder_cannot_be_opened) {
  TempDir tmp;
  write_file(tmp / "root/ok.txt", "x");
  write_file(tmp / "root/locked/secret.txt", "x");
  ASSERT_EQ(::chmod((tmp / "root/locked").c_str(), 0), 0);

  const std::string root = (tmp / "root").string();
  std::optional<std::string> error = lumdra::testing::run_unprivileged([&] {
    Result<std::vector<WalkEntry>> walked = walk_local_dir(root);
    return walked.ok() ? std::string("ok") : walked.error();
  });
  if (!error) GTEST_SKIP() << "cannot drop root privileges";
  EXPECT_EQ(*error, "读取目录失败: Permission denied (os error 13)");
}

// Folders `depth` levels deep under `root`, each named `name`, with one file
// at the bottom; made and removed through descriptors, as their paths pass
// the longest one the system takes.
class DeepTree {
 public:
  DeepTree(const fs::path& root, const std::string& name, int depth) : root_(root), name_(name) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
      ::mkdirat(fd, name.c_str(), 0755);
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      ++made_;
    }
    if (fd >= 0) {
      const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      made_file_ = file >= 0 && ::write(file, "x", 1) == 1;
      if (file >= 0) ::close(file);
      ::close(fd);
    }
  }
  ~DeepTree() { remove(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), made_); }

  bool made() const { return made_file_; }

 private:
  // Empties the chain below the folder open as `fd`, then closes it.
  void remove(int fd, int levels) {
    if (fd < 0) return;
    if (levels == 0) {
      ::unlinkat(fd, "bottom.txt", 0);
    } else {
      remove(::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), levels - 1);
      ::unlinkat(fd, name_.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }

  fs::path root_;
  std::string name_;
  int made_ = 0;
  bool made_file_ = false;
};

TEST(WalkLocalDir, walks_a_tree_deeper_than_the_longest_path_whole) {
  TempDir tmp;
  constexpr int kDepth = 200;
  const std::string name(30, 'd');
  write_file(tmp / "root/top.txt", "t");
  DeepTree tree(tmp / "root", name, kDepth);
  ASSERT_TRUE(tree.made());

  std::string dir_name = "root";
  std::string path = (tmp / "root").string();
  for (int i = 0; i < kDepth; ++i) {
    dir_name += "/" + name;
    path += "/" + name;
  }
  ASSERT_GT(path.size(), static_cast<std::size_t>(PATH_MAX));
  std::vector<WalkEntry> walked = walk_ok(tmp / "root");
  std::sort(walked.begin(), walked.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(walked, (std::vector<WalkEntry>{{path + "/bottom.txt", dir_name}, {(tmp / "root/top.txt").string(), "root"}}));
}

TEST(WalkLocalDir, fails_rather_than_skip_an_entry_it_cannot_look_up) {
  // A folder that may be listed but not searched: its entries are seen but
  // cannot be looked up.
  TempDir tmp;
  write_file(tmp / "root/ok.txt", "x");
  write_file(tmp / "root/listed/hidden.txt", "x");
  ASSERT_EQ(::chmod((tmp / "root/listed").c_str(), 0444), 0);

  const std::string root = (tmp / "root").string();
  std::optional<std::string> error = lumdra::testing::run_unprivileged([&] {
    Result<std::vector<WalkEntry>> walked = walk_local_dir(root);
    return walked.ok() ? std::string("ok") : walked.error();
  });
  if (!error) GTEST_SKIP() << "cannot drop root privileges";
  EXPECT_EQ(*error, "Permission denied (os error 13)");
}

TEST(WalkEntryJson, writes_path_and_dir_name_only) {
  Json j = WalkEntry{"/tmp/photos/a.jpg", "photos"};
  EXPECT_EQ(j.dump(), R"({"path":"/tmp/photos/a.jpg","dirName":"photos"})");
}

}  // namespace
}  // namespace lumdra::platform
