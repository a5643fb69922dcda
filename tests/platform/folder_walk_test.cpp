/*
 * Checks walk_local_dir and open_walked_path against real trees built in a temporary folder. A
 * walk gives either a flat list, pairing the shown path of a file with its folder counted from the
 * root's name, or one error for the whole walk. Tests that need a list take it from walk_ok;
 * errors and limits are checked on the raw result. Cases that depend on file modes, a lowered
 * limit or peak memory run in a forked child, which hands back a string for the test process to
 * judge, since a gtest failure recorded in the child would be lost with it.
 */
#include "platform/folder_walk.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fstream>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/support/deep_tree.hpp"
#include "platform/support/temp_dir.hpp"
#include "platform/support/unprivileged.hpp"

namespace fs = std::filesystem;
using lumdra::testing::DeepTree;
using lumdra::testing::TempDir;
using lumdra::testing::write_file;

namespace lumdra::platform {

// For readable failure messages.
void PrintTo(const WalkEntry& e, std::ostream* os) { *os << "{" << e.path << ", " << e.dir_name << "}"; }
// Stays outside the unnamed namespace, like PrintTo: comparing two vectors finds the element's
// operator by argument-dependent lookup, which searches the namespace of WalkEntry itself.
bool operator==(const WalkEntry& a, const WalkEntry& b) {
  return a.path == b.path && a.dir_name == b.dir_name;
}

namespace {

// The three bytes of U+FFFD in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// A failed walk is recorded without ending the test and gives an empty list, so a caller has to
// assert the size before it indexes the result.
std::vector<WalkEntry> walk_ok(const fs::path& dir) {
  Result<std::vector<WalkEntry>> walked = walk_local_dir(dir.string());
  EXPECT_TRUE(walked.ok()) << walked.error();
  return walked.ok() ? *walked : std::vector<WalkEntry>{};
}

// The files under `folder` in the order the file system lists them, depth
// first, with the drive folder each belongs in.
void expected_walk(const fs::path& folder, const std::string& rel, std::vector<WalkEntry>& out) {
  // Relies on two readings of an unchanged folder giving the same order. is_directory follows
  // links and nothing here remembers visited folders, so this helper suits trees without links: a
  // loop would recurse without end.
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_directory()) {
      // Recursing at once, rather than after the loop, puts the sub-folder's files between its
      // neighbours. With rel "root" and a folder "sub", the files below get "root/sub".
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
  // The folder holds two entries, a.jpg and trip, so the first one listed settles the order of the
  // whole result.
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
  // A folder without files must leave no trace in the list.
  fs::create_directories(tmp / "root/empty");

  std::vector<WalkEntry> expected;
  expected_walk(tmp / "root", "root", expected);
  // Pins the helper's own result to the seven files written above, so that two empty lists cannot
  // pass as equal.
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
  // A trailing slash or "/./" is passed over to reach "sub". A path ending in ".." or in a name
  // that is not UTF-8 gives no usable name, and "upload" stands in.
  const Case cases[] = {
      {(tmp / "photos/sub").string() + "/", "sub"},
      {(tmp / "photos/sub").string() + "/./", "sub"},
      {(tmp / "photos/sub/..").string(), "upload"},
      {(tmp / "bad\xff").string(), "upload"},
  };
  for (const Case& c : cases) {
    std::vector<WalkEntry> walked = walk_ok(c.dir);
    ASSERT_EQ(walked.size(), 1u) << c.dir;
    // Compares the start alone, because the ".." case walks photos and finds its file one level
    // down, in a folder whose name merely begins with "upload".
    EXPECT_EQ(walked[0].dir_name.substr(0, c.dir_name.size()), c.dir_name) << c.dir;
    EXPECT_TRUE(walked[0].path.ends_with("/f.txt")) << c.dir;
  }
}

TEST(WalkLocalDir, keeps_names_that_are_not_utf8_with_a_replacement_character_and_the_bytes_replaced) {
  TempDir tmp;
  write_file(tmp / "root/caf\xe9/\xff.txt", "x");

  std::vector<WalkEntry> walked = walk_ok(tmp / "root");
  ASSERT_EQ(walked.size(), 1u);
  // The byte e9 is not valid UTF-8 before a slash, so it becomes the replacement character
  // followed by its value in hex: "caf", U+FFFD, "[e9]".
  EXPECT_EQ(walked[0].dir_name, "root/caf" + kFffd + "[e9]");
  EXPECT_EQ(walked[0].path, (tmp / "root").string() + "/caf" + kFffd + "[e9]/" + kFffd + "[ff].txt");
  // A folder named as the walk shows it is walked as the folder shown.
  std::vector<WalkEntry> inner = walk_ok((tmp / "root").string() + "/caf" + kFffd + "[e9]");
  ASSERT_EQ(inner.size(), 1u);
  // Both walks must show the same path, so a shown name can be handed back as input without being
  // escaped a second time.
  EXPECT_EQ(inner[0].path, walked[0].path);
}

// With the replacement character alone, ff and fe would both show as the same name and two files
// would share one path. The hex value in brackets keeps them distinct, for files and for folders.
TEST(WalkLocalDir, keeps_two_names_apart_that_differ_only_in_bytes_that_are_not_utf8) {
  TempDir tmp;
  write_file(tmp / "root/bad\xffname.txt", "1");
  write_file(tmp / "root/bad\xfename.txt", "2");
  write_file(tmp / "root/d\xff/a.txt", "3");
  write_file(tmp / "root/d\xfe/a.txt", "4");

  std::vector<std::string> paths;
  for (const WalkEntry& e : walk_ok(tmp / "root")) paths.push_back(e.path);
  // The order of enumeration is up to the file system, so both sides are compared sorted.
  std::sort(paths.begin(), paths.end());
  const std::string root = (tmp / "root").string();
  EXPECT_EQ(paths, (std::vector<std::string>{root + "/bad" + kFffd + "[fe]name.txt", root + "/bad" + kFffd + "[ff]name.txt",
                                             root + "/d" + kFffd + "[fe]/a.txt", root + "/d" + kFffd + "[ff]/a.txt"}));
}

TEST(WalkLocalDir, follows_links_and_skips_what_is_neither_file_nor_folder) {
  TempDir tmp;
  const fs::path root = tmp / "root";
  write_file(root / "real/f.txt", "f");
  write_file(tmp / "outside/o.txt", "o");
  fs::create_directory_symlink(tmp / "outside", root / "linked");
  fs::create_directory_symlink(root / "real", root / "real-again");  // one folder: walked once
  // Unlike folders, files are not reduced to one entry: f-link and real/f.txt are the same file,
  // and both are expected in the list.
  fs::create_symlink(root / "real/f.txt", root / "f-link");
  fs::create_symlink(tmp / "nowhere", root / "dangling");
  // Opening a pipe for reading can block until a writer comes, so an entry of this kind has to be
  // passed over.
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

  std::vector<std::string> seen;
  // Joins folder and path below the root into one sortable string, such as "root/linked
  // /linked/o.txt". The path keeps the link's name, not the target's.
  for (const WalkEntry& e : walk_ok(root)) seen.push_back(e.dir_name + " " + e.path.substr(root.string().size()));
  std::sort(seen.begin(), seen.end());
  // Whichever of the two ways in is met first lists the folder.
  const bool real_first = std::find(seen.begin(), seen.end(), "root/real /real/f.txt") != seen.end();
  // "root /f-link" sorts first because a space comes before a slash. The dangling link and the
  // pipe are absent, and neither makes the walk fail.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "root /f-link", "root/linked /linked/o.txt",
                      real_first ? "root/real /real/f.txt" : "root/real-again /real-again/f.txt"}));
}

TEST(WalkLocalDir, enters_each_real_folder_once_however_many_links_lead_to_it) {
  // A chain of folders each holding two links to the next: walked by path,
  // it would list 2^depth files.
  TempDir tmp;
  // Folders d0 to d39 are joined by 39 steps with two links each, so 2^39 routes lead to the one
  // file. A walk without memory of entered folders would not finish.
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
  // The limit is inclusive: five files pass with a limit of 5, while a limit of 4 fails the whole
  // walk instead of returning the first four.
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
  // A failure on the root itself gives the system's text and error number but no path, unlike a
  // failure on a sub-folder, which appends one.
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
  // Mode 0 stops the folder from being opened. TempDir gives the owner access again before it
  // removes the tree.
  ASSERT_EQ(::chmod((tmp / "root/locked").c_str(), 0), 0);

  const std::string root = (tmp / "root").string();
  // Root ignores file modes, so the walk runs in a child that has become another user if the test
  // runs as root. An empty optional means that the change of user failed.
  std::optional<std::string> error = lumdra::testing::run_unprivileged([&] {
    Result<std::vector<WalkEntry>> walked = walk_local_dir(root);
    return walked.ok() ? std::string("ok") : walked.error();
  });
  if (!error) GTEST_SKIP() << "cannot drop root privileges";
  // ok.txt was readable, yet no partial list comes back: the error names the folder that stopped
  // the walk.
  EXPECT_EQ(*error, "读取目录失败: Permission denied (os error 13): " + root + "/locked");
}

TEST(WalkLocalDir, walks_a_tree_deeper_than_the_longest_path_whole) {
  TempDir tmp;
  constexpr int kDepth = 200;
  // 200 levels of 30 letters and a slash add 6200 bytes to the path, past the 4096 of PATH_MAX on
  // Linux.
  const std::string name(30, 'd');
  write_file(tmp / "root/top.txt", "t");
  // Must be declared after the TempDir: destroyed first, it takes the chain apart through
  // descriptors before TempDir removes the rest by path, which cannot reach the deep end.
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
  // Sorted by path, the chain comes before top.txt, since 'd' is less than 't'.
  std::sort(walked.begin(), walked.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  EXPECT_EQ(walked, (std::vector<WalkEntry>{{path + "/bottom.txt", dir_name}, {(tmp / "root/top.txt").string(), "root"}}));
}

// A number from /proc/self/status ("VmRSS", "VmHWM"), in KiB.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The colon makes the whole field name match. stol skips the blanks before the number and
    // stops at the unit after it; a missing field gives -1.
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

TEST(WalkLocalDir, walks_five_thousand_levels_in_bounded_time_and_memory) {
  constexpr int kDepth = 5000;
  TempDir tmp;
  const std::string name(16, 'n');
  write_file(tmp / "root/top.txt", "t");
  // The walk holds one descriptor per level.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The extra 100 leave room for descriptors the process holds besides those of the walk.
  if (limit.rlim_max < kDepth + 100) GTEST_SKIP() << "the descriptor limit is below the depth";
  const rlimit saved = limit;
  // A process may raise its soft limit up to the hard one without privileges. The child forked
  // below inherits the raised value, so the parent can put its own back afterwards.
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  DeepTree tree(tmp / "root", name, kDepth);
  ASSERT_TRUE(tree.made());

  const std::string root = (tmp / "root").string();
  // In a child, whose peak memory starts from its size at the walk.
  const std::string report = lumdra::testing::run_in_child([&] {
    // Writing 5 resets the peak, VmHWM, to the present resident size. The temporary stream is
    // flushed at the end of this statement, so the reset is done before VmRSS is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    Result<std::vector<WalkEntry>> walked = walk_local_dir(root);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // An error text does not fit the pattern scanned by the parent, whose assertion then prints
    // it.
    if (!walked) return walked.error();
    std::size_t depth = 0;
    // Depth is the number of slashes in the folder name: "root" has none and each level adds one,
    // so the bottom file gives 5000.
    for (const WalkEntry& e : *walked) depth = std::max<std::size_t>(depth, std::count(e.dir_name.begin(), e.dir_name.end(), '/'));
    return std::to_string(walked->size()) + " files, depth " + std::to_string(depth) + ", " +
           std::to_string((status_kib("VmHWM") - before) / 1024) + " MiB, " + std::to_string(ms.count()) + " ms";
  });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  RecordProperty("walk", report);
  int files = 0, depth = 0;
  long mib = -1, ms = -1;
  // All four numbers have to be read; a walk error or a failed child stops here with the text
  // shown.
  ASSERT_EQ(std::sscanf(report.c_str(), "%d files, depth %d, %ld MiB, %ld ms", &files, &depth, &mib, &ms), 4) << report;
  EXPECT_EQ(files, 2);
  EXPECT_EQ(depth, kDepth);
  // Generous bounds for a loaded machine: the walk itself needs a few MiB and well under a second.
  EXPECT_LT(mib, 64) << report;
  EXPECT_LT(ms, 10'000) << report;
}

TEST(WalkLocalDir, names_the_folder_when_out_of_descriptors) {
  TempDir tmp;
  const std::string name(8, 'n');
  DeepTree tree(tmp / "root", name, 100);
  ASSERT_TRUE(tree.made());
  const std::string root = (tmp / "root").string();
  const std::string error = lumdra::testing::run_in_child([&] {
    // With one descriptor held per level, 40 run out well before level 100. The hard limit is
    // lowered too, which an ordinary process cannot undo, hence the child.
    const rlimit low{40, 40};
    ::setrlimit(RLIMIT_NOFILE, &low);
    Result<std::vector<WalkEntry>> walked = walk_local_dir(root);
    return walked.ok() ? std::string("ok") : walked.error();
  });
  // The level at which descriptors run out depends on how many were open before, so the check ends
  // after the first level's name.
  EXPECT_TRUE(error.starts_with("读取目录失败: Too many open files (os error 24): " + root + "/" + name + "/")) << error;
}

TEST(OpenWalkedPath, opens_a_listed_path_deeper_than_the_longest_path) {
  TempDir tmp;
  DeepTree tree(tmp / "root", std::string(30, 'd'), 200);
  ASSERT_TRUE(tree.made());
  std::vector<WalkEntry> walked = walk_ok(tmp / "root");
  ASSERT_EQ(walked.size(), 1u);
  ASSERT_GT(walked[0].path.size(), static_cast<std::size_t>(PATH_MAX));
  // A plain open would refuse a path of this length with ENAMETOOLONG, so the function has to go
  // down in steps.
  const int fd = open_walked_path(walked[0].path, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  char c = 0;
  EXPECT_EQ(::read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  ::close(fd);
  // Missing at the end or on the way: the error of the step that failed.
  EXPECT_EQ(open_walked_path(walked[0].path + "-missing", O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENOENT);
  std::string broken = walked[0].path;
  // "/bottom.txt" has 11 characters, so this changes the last letter of the deepest folder's name.
  // The step into that folder now fails, not the one that opens the file.
  broken.replace(broken.size() - std::string("/bottom.txt").size() - 1, 1, "x");
  EXPECT_EQ(open_walked_path(broken, O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(WalkLocalDir, fails_rather_than_skip_an_entry_it_cannot_look_up) {
  // A folder that may be listed but not searched: its entries are seen but
  // cannot be looked up.
  TempDir tmp;
  write_file(tmp / "root/ok.txt", "x");
  write_file(tmp / "root/listed/hidden.txt", "x");
  // Read without search permission: names can be listed, but looking up an entry is refused.
  ASSERT_EQ(::chmod((tmp / "root/listed").c_str(), 0444), 0);

  const std::string root = (tmp / "root").string();
  std::optional<std::string> error = lumdra::testing::run_unprivileged([&] {
    Result<std::vector<WalkEntry>> walked = walk_local_dir(root);
    return walked.ok() ? std::string("ok") : walked.error();
  });
  if (!error) GTEST_SKIP() << "cannot drop root privileges";
  // Skipping the entry would pass off an incomplete list as whole. This error has neither the
  // prefix nor the path that a folder which cannot be opened gets.
  EXPECT_EQ(*error, "Permission denied (os error 13)");
}

TEST(WalkEntryJson, writes_path_and_dir_name_only) {
  Json j = WalkEntry{"/tmp/photos/a.jpg", "photos"};
  // Comparing the exact text pins the key names, their order and the absence of further keys.
  EXPECT_EQ(j.dump(), R"({"path":"/tmp/photos/a.jpg","dirName":"photos"})");
}

}  // namespace
}  // namespace lumdra::platform
