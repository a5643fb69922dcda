/*
 * Checks how local files are described before an upload: digests, sizes, times and folder walks.
 * Some tests call read_file_facts directly, while others send the quark and xunlei commands
 * through run_command, where a path returned by a walk is handed on to the stat, hash and gcid
 * commands. Much of the work goes into awkward input: names that are not UTF-8, paths longer than
 * the system limit, pipes and devices, and a job that panics. Every test that needs files makes
 * them in its own temporary folder.
 */
#include "drives/common/file_facts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/md5.hpp"
#include "base/panic.hpp"
#include "drives/quark/quark_files.hpp"
#include "drives/support/upload_test_support.hpp"
#include "platform/support/deep_tree.hpp"
#include "platform/support/temp_dir.hpp"
#include "platform/support/unprivileged.hpp"
#include "runtime/blocking_job.hpp"

namespace lumdra::drives {
namespace {

using testing::pattern_bytes;
using testing::run_command;
using testing::TempDir;
using testing::write_bytes;

// Gives the expected digest where the content is chosen in the test. The fixed digests elsewhere
// do not depend on this class, so they would still catch a mistake in it.
std::string md5_hex(const std::string& bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return md5.finish_hex();
}

// Sets access and modification time alike, so that expected millisecond values can be written as
// constants. A failed assertion here only leaves this helper; the calling test goes on.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanos) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileFacts, DigestsOfFilesAroundTheBufferSizeMatchKnownValues) {
  // The sizes are nothing, one byte, exactly 4 MiB and one byte more, so the last case needs a
  // further read that brings a single byte.
  const struct {
    std::size_t size;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {0, "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {1, "93b885adfe0da089cdf634904fd59f71", "5ba93c9db0cff93f52b521d7420e43f6eda2784f"},
      {4u << 20, "5159c48e6940b43a32063f8e1568ab2e", "59e1f451565f5152674cb00c4159c77530be793a"},
      {(4u << 20) + 1, "8e08ba8a55fb04a700112f0867cb2b91", "f8194c715704ba8a300ef2cd6b61eb972caf6ebb"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / ("f" + std::to_string(c.size));
    write_bytes(path, pattern_bytes(c.size));
    set_mtime(path, 1'700'000'000, 123'456'789);
    const auto facts = read_file_facts(path.string());
    ASSERT_TRUE(facts.ok()) << facts.error();
    EXPECT_EQ(facts->md5, c.md5) << c.size;
    EXPECT_EQ(facts->sha1, c.sha1) << c.size;
    EXPECT_EQ(facts->size, std::to_string(c.size));
    // Nanoseconds are cut down to whole milliseconds: 1'700'000'000 s and 123'456'789 ns give
    // 1700000000 followed by 123. Size and time are both decimal strings.
    EXPECT_EQ(facts->mtime, "1700000000123");
  }
}

TEST(FileFacts, TheCommandsAnswerThroughTheCommandTable) {
  TempDir dir;
  std::filesystem::create_directories(dir / "photos" / "trip");
  const auto big = dir / "photos" / "a.bin";
  write_bytes(big, pattern_bytes((4u << 20) + 1));
  write_bytes(dir / "photos" / "trip" / "b.jpg", "b");
  // 5'000'000 ns are 5 ms, which must appear as "005" at the end of the time. A missing zero pad
  // would show here.
  set_mtime(big, 1'600'000'000, 5'000'000);

  const auto hashes = run_command("quark_file_hashes", {{"filePath", big.string()}});
  ASSERT_TRUE(hashes.ok) << hashes.value.dump();
  EXPECT_EQ(hashes.value["md5"], "8e08ba8a55fb04a700112f0867cb2b91");
  EXPECT_EQ(hashes.value["sha1"], "f8194c715704ba8a300ef2cd6b61eb972caf6ebb");
  EXPECT_EQ(hashes.value["size"], "4194305");
  EXPECT_EQ(hashes.value["mtime"], "1600000000005");
  // Fixes the number of keys, so a field added to or dropped from the reply is noticed.
  EXPECT_EQ(hashes.value.size(), 5u);

  const auto stat = run_command("quark_file_stat", {{"filePath", big.string()}});
  ASSERT_TRUE(stat.ok) << stat.value.dump();
  EXPECT_EQ(stat.value["size"], "4194305");
  EXPECT_EQ(stat.value["mtime"], "1600000000005");
  // The birth time where the file system keeps one, else the modification time.
  const std::string ctime = stat.value["ctime"];
  // The file was created just now but its modification time was set back, so a real birth time is
  // the larger of the two.
  EXPECT_TRUE(ctime == "1600000000005" || std::stoull(ctime) > 1'600'000'000'005ull) << ctime;
  EXPECT_EQ(stat.value.size(), 3u);

  const auto walk = run_command("quark_walk_dir", {{"dir", (dir / "photos").string()}});
  ASSERT_TRUE(walk.ok) << walk.value.dump();
  // Two entries for two files: the folder "trip" gets no entry of its own.
  ASSERT_EQ(walk.value.size(), 2u);
  // The walk's order is not assumed, so each entry is recognised by its path. dirName starts with
  // the name of the walked folder itself, giving "photos" and "photos/trip".
  for (const auto& entry : walk.value) {
    if (entry["path"] == big.string()) {
      EXPECT_EQ(entry["dirName"], "photos");
    } else {
      EXPECT_EQ(entry["path"], (dir / "photos" / "trip" / "b.jpg").string());
      EXPECT_EQ(entry["dirName"], "photos/trip");
    }
  }
}

TEST(FileFacts, FailuresNameTheStepThatFailed) {
  TempDir dir;
  const auto missing = (dir / "missing").string();
  const auto folder = dir.path().string();
  // A folder passes the information step and fails only when it is read, so its prefix differs
  // from that of a missing path.
  const struct {
    std::string command;
    std::string path;
    std::string error;
  } cases[] = {
      {"quark_file_stat", missing, "读取文件信息失败: No such file or directory (os error 2)"},
      {"quark_file_hashes", missing, "读取文件信息失败: No such file or directory (os error 2)"},
      {"quark_file_hashes", folder, "读取文件失败: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    const auto reply = run_command(c.command, {{"filePath", c.path}});
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.value, c.error) << c.command;
  }
  const auto walk = run_command("quark_walk_dir", {{"dir", missing}});
  EXPECT_FALSE(walk.ok);
  EXPECT_EQ(walk.value, "读取目录失败: No such file or directory (os error 2)");
}

// A name that is not UTF-8 beside a valid name spelled as its marked form:
// every walk lists the two apart, and each path the walks give opens its own
// file or is refused as one that could name either, never the other's bytes.
TEST(FileFacts, AWalkedPathNeverOpensAnotherFileThanTheOneListed) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  // The contents differ in length, 10 and 17 bytes, so even the commands that are checked only by
  // size show which file was opened.
  const std::string bad_bytes = "bad bytes\n", valid_bytes = "the valid-named.\n";
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "both files" : "the file that is not UTF-8 alone");
    TempDir dir;
    testing::write_file(dir / "up/bad\xffname.txt", bad_bytes);
    if (both) testing::write_file(dir / ("up/bad" + fffd + "[ff]name.txt"), valid_bytes);
    const std::string root = (dir / "up").string();
    // The marked form puts U+FFFD in place of a bad byte and adds that byte in hex: ff becomes
    // U+FFFD and "[ff]". The second file really has that text as its name, so its own U+FFFD is
    // marked with "[efbfbd]" to keep the two listed paths apart.
    const std::string bad_path = root + "/bad" + fffd + "[ff]name.txt";
    const std::string valid_path = root + "/bad" + fffd + "[efbfbd][ff]name.txt";
    for (const char* walk_command : {"quark_walk_dir", "xunlei_walk_dir"}) {
      const auto walk = run_command(walk_command, {{"dir", root}});
      ASSERT_TRUE(walk.ok) << walk_command << walk.value.dump();
      std::set<std::string> paths;
      for (const auto& entry : walk.value) paths.insert(entry["path"].get<std::string>());
      const std::set<std::string> listed = both ? std::set<std::string>{bad_path, valid_path} : std::set<std::string>{bad_path};
      EXPECT_EQ(paths, listed) << walk_command;
    }
    const std::string refused = "路径可指两个不同的文件（其中一个的名字含有不是 UTF-8 的字节），请先重命名其中一个: " + bad_path;
    const struct {
      std::string path, bytes;
      // True only while both files exist. Then bad_path is at once the literal name of one file
      // and the marked form of the other; alone, it opens the file that is not UTF-8.
      bool refused;
    } files[] = {{bad_path, bad_bytes, both}, {valid_path, valid_bytes, false}};
    for (const auto& file : files) {
      // Without the second file this path names nothing.
      if (file.path == valid_path && !both) continue;
      SCOPED_TRACE(file.path);
      const auto stat = run_command("quark_file_stat", {{"filePath", file.path}});
      const auto hashes = run_command("quark_file_hashes", {{"filePath", file.path}});
      const auto gcid = run_command("xunlei_file_gcid", {{"filePath", file.path}});
      if (file.refused) {
        EXPECT_EQ(stat.value, "读取文件信息失败: " + refused);
        EXPECT_EQ(hashes.value, "读取文件信息失败: " + refused);
        EXPECT_EQ(gcid.value, "读取文件信息失败: " + refused);
        continue;
      }
      ASSERT_TRUE(stat.ok && hashes.ok && gcid.ok) << stat.value.dump() << hashes.value.dump() << gcid.value.dump();
      EXPECT_EQ(stat.value["size"], std::to_string(file.bytes.size()));
      EXPECT_EQ(hashes.value["md5"], md5_hex(file.bytes));
      EXPECT_EQ(gcid.value["size"], std::to_string(file.bytes.size()));
    }
  }
}

TEST(FileFacts, AWalkedFileBelowTheLongestPathIsStatedAndHashed) {
  TempDir dir;
  // A 30-letter name and a separator, 200 times over, come to 6200 bytes, well past the 4096
  // checked below.
  testing::DeepTree tree(dir / "up", std::string(30, 'd'), 200);
  ASSERT_TRUE(tree.made());
  const auto walk = run_command("quark_walk_dir", {{"dir", (dir / "up").string()}});
  ASSERT_TRUE(walk.ok) << walk.value.dump();
  ASSERT_EQ(walk.value.size(), 1u);
  const std::string path = walk.value[0]["path"];
  // Guards the test itself: with a shorter path an ordinary open would succeed and nothing would
  // be proved.
  ASSERT_GT(path.size(), 4096u);
  const auto stat = run_command("quark_file_stat", {{"filePath", path}});
  ASSERT_TRUE(stat.ok) << stat.value.dump();
  EXPECT_EQ(stat.value["size"], "1");
  const auto hashes = run_command("quark_file_hashes", {{"filePath", path}});
  ASSERT_TRUE(hashes.ok) << hashes.value.dump();
  EXPECT_EQ(hashes.value["md5"], "9dd4e461268c8034f5c8564e155c67a6");  // "x"
  const auto gcid = run_command("xunlei_file_gcid", {{"filePath", path}});
  ASSERT_TRUE(gcid.ok) << gcid.value.dump();
  EXPECT_EQ(gcid.value["size"], "1");
}

TEST(FileFacts, HashingRefusesDevicesAndPipesWithoutWaiting) {
  TempDir dir;
  const auto fifo = dir / "pipe";
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const auto& path : {fifo.string(), std::string("/dev/zero"), std::string("/dev/null")}) {
    // In a child that ends after a few seconds: /dev/zero never ends.
    const std::string outcome = testing::run_in_child([&] {
      ::alarm(5);
      // The result returns from the child as text. "hashed" can never equal the expected error, so
      // a file that was accepted by mistake fails the check; /dev/null would otherwise pass for an
      // empty file.
      const auto facts = read_file_facts(path);
      return facts.ok() ? std::string("hashed") : facts.error();
    });
    EXPECT_EQ(outcome, "打开文件失败: 不是普通文件") << path;
  }
}

TEST(FileFacts, AJobThatPanicsRejectsWithTheCommandsPrefix) {
  // An empty hook keeps the deliberate panic quiet. It is taken out again once the job is done, so
  // later tests do not run with it.
  set_panic_hook([](const PanicInfo&) {});
  runtime::TaskPool pool({"test-blocking", 1});
  // The panic must come back as an ordinary error made of the prefix and the panic's message, not
  // end the process. The lambda needs no return because panic does not come back.
  const auto outcome = runtime::run_blocking(pool, "hash 任务失败: ", []() -> Result<FileFacts> {
    panic("disk vanished");
  });
  take_panic_hook();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "hash 任务失败: disk vanished");
}

}  // namespace
}  // namespace lumdra::drives
