/*
 * Runs the file, folder, clipboard, developer-tools and application-folder commands against
 * temporary folders and a fake mediator, comparing results and exact error texts. Besides the
 * return value, many tests look at what is left on disk: content, mode, owner, and the names in
 * the folder, which would show a forgotten temporary file. Calls that might block run in a child
 * process under an alarm, and those that depend on permissions run in a child without root rights.
 * The last group builds an old configuration folder beside a pretend executable and checks when it
 * is copied into the application folder.
 */
#include "commands/system.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fake_mediator.hpp"
#include "platform/support/temp_dir.hpp"
#include "platform/support/unprivileged.hpp"
#include "runtime/task_pool.hpp"

namespace fs = std::filesystem;
using lumdra::testing::read_file;
using lumdra::testing::TempDir;
using lumdra::testing::write_file;

namespace lumdra::commands {
namespace {

// Directory order is unspecified, so the names are sorted to make them comparable. Hidden files
// are included, but subfolders are not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The job's text from a child process that is killed when it runs longer
// than a few seconds (a command that blocks or never ends).
std::string within_seconds(const std::function<std::string()>& job) {
  // Only the returned text comes back to the parent. Files the job writes stay on disk for later
  // checks, while changes to variables are lost with the child.
  return lumdra::testing::run_in_child([&] {
    ::alarm(5);
    return job();
  });
}

// The env of a program whose application folder is none of the paths used.
ipc::CommandEnv& outside_app() {
  // Created on the first call and then shared by the tests that use it, so no state should be set
  // on this mediator.
  static lumdra::testing::FakeMediator mediator;
  static runtime::TaskPool blocking{{"test-blocking", 1}};
  static ipc::CommandEnv env{mediator, blocking};
  return env;
}

// Turns a Result into one text, so a single comparison covers success and failure and a mismatch
// prints the actual error.
std::string error_or_ok(const Result<void>& r) { return r.ok() ? "ok" : r.error(); }
// Result<void> fits this template as well, but the plain function above wins as the non-template
// match.
template <class T>
std::string error_or_ok(const Result<T>& r) {
  return r.ok() ? "ok" : r.error();
}

// ---- files ----------------------------------------------------------------

TEST(PathArguments, a_nul_character_is_refused_before_anything_is_touched) {
  TempDir tmp;
  write_file(tmp / "c.json", "old");
  // Cut at the NUL, each path would name c.json or the folder itself.
  const auto cut = [&](const fs::path& before) { return before.string() + std::string("\0tail", 5); };
  // The last case has no error to return: file_exists answers false although the part before the
  // NUL names an existing file.
  const std::pair<std::function<std::string()>, std::string> cases[] = {
      {[&] { return error_or_ok(write_text_file(outside_app(), cut(tmp / "c.json"), "new")); }, "写入文件失败: 路径包含空字符"},
      {[&] { return error_or_ok(read_text_file(cut(tmp / "c.json"))); }, "读取文件失败: 路径包含空字符"},
      {[&] { return error_or_ok(create_dir_all(outside_app(), cut(tmp / "made"))); }, "创建目录失败: 路径包含空字符"},
      {[&] { return error_or_ok(list_directory(cut(tmp.path()))); }, "读取目录失败: 路径包含空字符"},
      {[&] { return error_or_ok(get_available_space(cut(tmp.path()))); }, "查询磁盘可用空间失败: 路径包含空字符"},
      {[&] { return error_or_ok(create_test_folder_structure(cut(tmp.path()))); }, "创建测试目录失败: 路径包含空字符"},
      {[&] { return std::string(file_exists(cut(tmp / "c.json")) ? "true" : "false"); }, "false"},
  };
  for (const auto& [run, expected] : cases) EXPECT_EQ(run(), expected);
  EXPECT_EQ(read_file(tmp / "c.json"), "old");
  // Also shows that neither the folder "made" nor the test tree was created under the shortened
  // paths.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"c.json"});
}

TEST(FileExists, is_true_for_readable_metadata_only) {
  TempDir tmp;
  write_file(tmp / "f.txt", "x");
  fs::create_symlink(tmp / "f.txt", tmp / "link");
  // The link itself exists but its target does not. Links are followed, so the answer is about the
  // target.
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  const std::pair<std::string, bool> cases[] = {
      {(tmp / "f.txt").string(), true}, {tmp.path().string(), true}, {(tmp / "link").string(), true},
      {(tmp / "dangling").string(), false}, {(tmp / "missing").string(), false}, {"", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(file_exists(path), expected) << path;
}

TEST(ReadTextFile, returns_the_bytes_unchanged) {
  TempDir tmp;
  // Starts with a byte order mark and ends in CRLF, so stripping the mark or translating line ends
  // would show.
  const std::string text = "\xEF\xBB\xBF{\"名\": 1}\r\n";
  write_file(tmp / "c.json", text);
  Result<std::string> read = read_text_file((tmp / "c.json").string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, text);
}

TEST(ReadTextFile, rejects_with_the_cause) {
  TempDir tmp;
  // A lone 0xe9 announces a three-byte UTF-8 character whose other two bytes are absent.
  write_file(tmp / "latin1.txt", "caf\xe9");
  const std::pair<fs::path, std::string> cases[] = {
      {tmp / "latin1.txt", "读取文件失败: stream did not contain valid UTF-8"},
      {tmp / "missing", "读取文件失败: No such file or directory (os error 2)"},
      {tmp.path(), "读取文件失败: Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : cases) {
    Result<std::string> read = read_text_file(path.string());
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error(), error);
  }
}

TEST(ReadTextFile, refuses_devices_and_pipes_without_waiting) {
  TempDir tmp;
  const fs::path fifo = tmp / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A pipe nobody writes would block the open; /dev/zero never ends.
  const std::pair<fs::path, std::string> cases[] = {
      {fifo, "读取文件失败: 不是普通文件"},
      {"/dev/zero", "读取文件失败: 不是普通文件"},
      {"/dev/null", "读取文件失败: 不是普通文件"},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(within_seconds([&] { return error_or_ok(read_text_file(path.string())); }), error) << path;
  }
}

TEST(ReadTextFile, refuses_a_file_above_the_stated_size_before_reading_it) {
  TempDir tmp;
  // One byte over the limit, and 1 GiB. NUL is valid UTF-8, so the content gives no other ground
  // for refusal.
  const std::uint64_t sizes[] = {kMaxTextFileBytes + 1, std::uint64_t{1} << 30};
  for (const std::uint64_t size : sizes) {
    const fs::path big = tmp / ("nul-" + std::to_string(size));
    write_file(big, "");
    fs::resize_file(big, size);  // sparse: NUL bytes that take no disk
    EXPECT_EQ(error_or_ok(read_text_file(big.string())), "读取文件失败: 文件过大（上限 32 MiB）") << size;
  }
  const fs::path small = tmp / "small";
  // The counter-check: a small file of NULs is read, so the refusals above are due to size.
  write_file(small, std::string(4096, '\0'));
  EXPECT_EQ(error_or_ok(read_text_file(small.string())), "ok");
}

TEST(ReadTextFile, refuses_text_whose_escaped_reply_passes_the_reply_limit) {
  TempDir tmp;
  constexpr std::size_t kMiB = 1u << 20;
  const struct {
    const char* name;
    std::string text;
    const char* error;  // nullptr: read
  } cases[] = {
      {"32 MiB of control characters", std::string(32 * kMiB, '\x01'), kTextReplyTooLarge},
      {"11 MiB of control characters", std::string(11 * kMiB, '\x1f'), kTextReplyTooLarge},
      {"10 MiB of control characters", std::string(10 * kMiB, '\x1f'), nullptr},
      {"32 MiB of line ends", std::string(32 * kMiB, '\n'), nullptr},
      {"32 MiB of quotes and one more", std::string(32 * kMiB - 1, '"') + "\x01", kTextReplyTooLarge},
  };
  for (const auto& c : cases) {
    const fs::path file = tmp / "text.txt";
    write_file(file, c.text);
    Result<std::string> read = read_text_file(file.string());
    if (c.error) {
      EXPECT_EQ(error_or_ok(read), std::string("读取文件失败: ") + c.error) << c.name;
    } else {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
      EXPECT_EQ(read->size(), c.text.size()) << c.name;
    }
  }
}

TEST(WriteTextFile, creates_and_replaces_keeping_the_mode) {
  TempDir tmp;
  const std::string path = (tmp / "c.json").string();
  // Longer than the second text, so that a write without truncation would leave a visible tail.
  ASSERT_TRUE(write_text_file(outside_app(), path, "a much longer first content").ok());
  // A mode set by hand, which a freshly created replacement file would not have unless the command
  // carried it over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

  ASSERT_TRUE(write_text_file(outside_app(), path, "短").ok());
  EXPECT_EQ(read_file(path), "短");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"c.json"});  // no temporary left
}

TEST(WriteTextFile, writes_through_a_link_to_its_file) {
  TempDir tmp;
  write_file(tmp / "real/c.json", "old");
  // The target is relative to the folder of the link, not to the working directory.
  fs::create_symlink("real/c.json", tmp / "c.json");
  ASSERT_TRUE(write_text_file(outside_app(), (tmp / "c.json").string(), "new").ok());
  // A rename onto the link's own path would have turned it into a plain file and left the real one
  // old.
  EXPECT_TRUE(fs::is_symlink(tmp / "c.json"));
  EXPECT_EQ(read_file(tmp / "real/c.json"), "new");
}

TEST(WriteTextFile, writes_into_a_pipe_instead_of_replacing_it) {
  TempDir tmp;
  const fs::path fifo = tmp / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // With a reader present, opening for writing does not block; the text fits
  // in the pipe's buffer.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(write_text_file(outside_app(), fifo.string(), "through the pipe").ok());
  char buf[64] = {};
  const ssize_t n = ::read(reader, buf, sizeof buf);
  ::close(reader);
  // read returns -1 on failure. Mapping that to length 0 makes the comparison fail cleanly instead
  // of converting -1 to a huge size.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(WriteTextFile, fails_on_a_pipe_without_a_reader_instead_of_waiting) {
  TempDir tmp;
  const fs::path fifo = tmp / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Error 6 is what a non-blocking open for writing gives on a pipe without a reader. A blocking
  // open would wait until the alarm ended the child.
  EXPECT_EQ(within_seconds([&] { return error_or_ok(write_text_file(outside_app(), fifo.string(), "x")); }),
            "写入文件失败: No such device or address (os error 6)");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(WriteTextFile, refuses_a_file_the_user_may_not_write) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);  // the folder would allow a rename
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  // Replacing a file by rename needs write permission on the folder alone, which 0777 grants here.
  // Both cases must still be refused because the file itself is not writable for this user.
  const Case cases[] = {
      {"read-only.json", 0444, lumdra::testing::kNobody},  // the user's own file, read-only
      {"others.json", 0644, 0},                            // another user's file
  };
  for (const Case& c : cases) {
    write_file(tmp / c.name, "old");
    ASSERT_EQ(::chown((tmp / c.name).c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod((tmp / c.name).c_str(), c.mode), 0);
  }
  // Root passes permission checks whatever the mode bits say, so the writes have to run in a child
  // that has dropped those rights. No value means that it could not.
  std::optional<std::string> child = lumdra::testing::run_unprivileged([&] {
    std::string out;
    for (const Case& c : cases) out += error_or_ok(write_text_file(outside_app(), (tmp / c.name).string(), "new")) + ";";
    return out;
  });
  if (!child) GTEST_SKIP() << "cannot drop root privileges";
  EXPECT_EQ(*child, "写入文件失败: Permission denied (os error 13);写入文件失败: Permission denied (os error 13);");
  for (const Case& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp / c.name).c_str(), &st), 0);
    EXPECT_EQ(read_file(tmp / c.name), "old") << c.name;
    // An attempt that loosened the mode or swapped in a new file would show in these checks even
    // with the old text in place.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
  }
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"others.json", "read-only.json"}));
}

TEST(WriteTextFile, keeps_the_owner_of_the_file_it_replaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other users";
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  const fs::path mine = tmp / "nobodys.json";    // replaced by root: owner handed over
  const fs::path shared = tmp / "shared.json";   // root's, writable by all: rewritten by nobody
  write_file(mine, "old");
  write_file(shared, "old");
  ASSERT_EQ(::chown(mine.c_str(), lumdra::testing::kNobody, lumdra::testing::kNobody), 0);
  ASSERT_EQ(::chmod(mine.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
  // Kept for its inode number, which tells a replaced file from one rewritten in place.
  struct stat before {};
  ASSERT_EQ(::stat(mine.c_str(), &before), 0);

  const auto owner_and_mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mode is printed in decimal, and so is the expected text: 0640 appears as 416 on both
    // sides.
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + std::to_string(st.st_mode & 07777);
  };
  ASSERT_TRUE(write_text_file(outside_app(), mine.string(), "new").ok());
  EXPECT_EQ(read_file(mine), "new");
  EXPECT_EQ(owner_and_mode(mine), "65534:65534 " + std::to_string(0640));
  struct stat after {};
  ASSERT_EQ(::stat(mine.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // still a replacement, not a rewrite

  // An ordinary user cannot give a new file to root, so here the owner survives only if the
  // existing file is rewritten in place.
  std::optional<std::string> child = lumdra::testing::run_unprivileged(
      [&] { return error_or_ok(write_text_file(outside_app(), shared.string(), "from nobody")); });
  if (!child) GTEST_SKIP() << "cannot drop root privileges";
  EXPECT_EQ(*child, "ok");
  EXPECT_EQ(read_file(shared), "from nobody");
  EXPECT_EQ(owner_and_mode(shared), "0:0 " + std::to_string(0666));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"nobodys.json", "shared.json"}));
}

TEST(WriteTextFile, rejects_and_leaves_nothing_behind) {
  TempDir tmp;
  fs::create_directory(tmp / "folder");
  // A missing parent folder is an error rather than something the write creates, and an existing
  // folder is not replaced.
  const std::pair<fs::path, std::string> cases[] = {
      {tmp / "no/such/c.json", "写入文件失败: No such file or directory (os error 2)"},
      {tmp / "folder", "写入文件失败: Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : cases) {
    Result<void> written = write_text_file(outside_app(), path.string(), "x");
    ASSERT_FALSE(written.ok()) << path;
    EXPECT_EQ(written.error(), error);
  }
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(fs::is_empty(tmp / "folder"));
}

TEST(WriteTextFile, keeps_the_old_content_when_the_write_fails_part_way) {
  TempDir tmp;
  const std::string path = (tmp / "config.json").string();
  write_file(path, "{\"old\":true}");

  // A 16-byte file-size limit makes the write fail after its first bytes.
  const std::string error = lumdra::testing::run_in_child([&] {
    // By default this signal kills the process. Ignored, it lets the write return error 27, which
    // the command can report. Signal setting and limit are confined to the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Result<void> written = write_text_file(outside_app(), path, std::string(4096, 'n'));
    return written.ok() ? std::string("ok") : written.error();
  });
  EXPECT_EQ(error, "写入文件失败: File too large (os error 27)");
  // The old text must survive whole: truncating the file and writing in place would have left at
  // most sixteen 'n' characters.
  EXPECT_EQ(read_file(path), "{\"old\":true}");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"config.json"});
}

TEST(CreateDirAll, creates_ancestors_and_accepts_an_existing_folder) {
  TempDir tmp;
  const std::string deep = (tmp / "a/b/c").string();
  ASSERT_TRUE(create_dir_all(outside_app(), deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  // A second call on the finished path is a success, not an "already exists" error.
  EXPECT_TRUE(create_dir_all(outside_app(), deep).ok());

  write_file(tmp / "file", "x");
  Result<void> under_file = create_dir_all(outside_app(), (tmp / "file/sub").string());
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "创建目录失败: Not a directory (os error 20)");
}

TEST(ListDirectory, keeps_two_names_apart_that_differ_only_in_bytes_that_are_not_utf8) {
  TempDir tmp;
  // A hex escape runs on for as long as hex digits follow. It stops here because 'n' is not one; a
  // name going on with a letter from a to f would have to be split into two literals.
  write_file(tmp / "d/bad\xffname.txt", "1");
  write_file(tmp / "d/bad\xfename.txt", "2");
  write_file(tmp / "d/cut\xe4\xb8", "3");  // a character cut short is one replacement
  Result<std::vector<std::string>> listed = list_directory((tmp / "d").string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::sort(listed->begin(), listed->end());
  // Each invalid run becomes U+FFFD followed by its bytes in hex. With U+FFFD alone the first two
  // names would be the same text.
  EXPECT_EQ(*listed, (std::vector<std::string>{"bad\xEF\xBF\xBD[fe]name.txt", "bad\xEF\xBF\xBD[ff]name.txt",
                                               "cut\xEF\xBF\xBD[e4b8]"}));
}

// A name that is not UTF-8 beside a valid name spelled as its marked form:
// the listing shows two names, and each listed name reads its own file or is
// refused as one that could name either; never the other's bytes.
TEST(ListDirectory, a_listed_name_never_reads_another_file_than_the_one_listed) {
  const std::string fffd = "\xEF\xBF\xBD";
  TempDir tmp;
  write_file(tmp / "d/bad\xffname.txt", "bad bytes");
  write_file(tmp / ("d/bad" + fffd + "[ff]name.txt"), "the valid-named file");
  write_file(tmp / ("sub" + fffd + "[ff]/bad\xff/in.txt"), "inside");
  Result<std::vector<std::string>> listed = list_directory((tmp / "d").string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::sort(listed->begin(), listed->end());
  // The valid name holds a real U+FFFD followed by "[ff]". To stay distinct, that character is
  // itself marked with its bytes, [efbfbd]. The second entry is the marked form of the name with
  // the raw 0xff byte.
  EXPECT_EQ(*listed, (std::vector<std::string>{"bad" + fffd + "[efbfbd][ff]name.txt", "bad" + fffd + "[ff]name.txt"}));

  const std::string d = (tmp / "d").string();
  EXPECT_EQ(read_text_file(d + "/bad" + fffd + "[efbfbd][ff]name.txt").value(), "the valid-named file");
  // This text is both the marked form of one file and the literal name of the other, so reading is
  // refused instead of picking one.
  EXPECT_EQ(error_or_ok(read_text_file(d + "/" + (*listed)[1])),
            "读取文件失败: 路径可指两个不同的文件（其中一个的名字含有不是 UTF-8 的字节），请先重命名其中一个: " + d +
                "/" + (*listed)[1]);
  // Existence needs no such choice, since both candidates exist.
  EXPECT_TRUE(file_exists(d + "/" + (*listed)[1]));
  // Folders listed in their marked form are listed and read through too.
  const std::string sub = (tmp / ("sub" + fffd + "[efbfbd][ff]")).string();
  // Both levels need translating back: the outer folder from its [efbfbd] form and the inner one
  // from [ff].
  EXPECT_EQ(list_directory(sub).value(), std::vector<std::string>{"bad" + fffd + "[ff]"});
  EXPECT_EQ(read_text_file(sub + "/bad" + fffd + "[ff]/in.txt").value(), "inside");
  EXPECT_TRUE(file_exists(sub + "/bad" + fffd + "[ff]/in.txt"));
}

TEST(ListDirectory, gives_bare_names_in_enumeration_order) {
  TempDir tmp;
  write_file(tmp / "d/a.txt", "a");
  write_file(tmp / "d/sub/inner.txt", "i");
  write_file(tmp / "d/bad\xff", "listed");
  fs::create_directory(tmp / "empty");

  std::vector<std::string> expected;
  // Enumerates the folder independently of the command. The comparison below is deliberately
  // unsorted and relies on an unchanged folder being enumerated in the same order twice.
  for (const auto& e : fs::directory_iterator(tmp / "d")) {
    expected.push_back(e.path().filename() == "bad\xff" ? "bad\xEF\xBF\xBD[ff]" : e.path().filename().string());
  }
  Result<std::vector<std::string>> listed = list_directory((tmp / "d").string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, expected);
  // Three entries: the two files and "sub". The file inside "sub" is not listed.
  EXPECT_EQ(listed->size(), 3u);
  // Opened by its listed name, it is the file listed.
  EXPECT_EQ(read_text_file((tmp / "d/bad\xEF\xBF\xBD[ff]").string()).value(), "listed");
  // A name whose bytes a lossy conversion dropped says why it names nothing.
  EXPECT_EQ(error_or_ok(read_text_file((tmp / "d/bad\xEF\xBF\xBD").string())),
            "读取文件失败: 文件名含有不是 UTF-8 的字节，无法按显示的名字打开，请先重命名该文件: No such file or "
            "directory (os error 2)");
  // Without a replacement character in the name, the error is the plain system cause and has no
  // advice on renaming.
  EXPECT_EQ(error_or_ok(read_text_file((tmp / "d/gone").string())),
            "读取文件失败: No such file or directory (os error 2)");

  Result<std::vector<std::string>> empty = list_directory((tmp / "empty").string());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  Result<std::vector<std::string>> of_file = list_directory((tmp / "d/a.txt").string());
  ASSERT_FALSE(of_file.ok());
  EXPECT_EQ(of_file.error(), "读取目录失败: Not a directory (os error 20)");
}

TEST(GetAvailableSpace, answers_for_a_folder_and_rejects_a_missing_path) {
  TempDir tmp;
  Result<std::uint64_t> free = get_available_space(tmp.path().string());
  ASSERT_TRUE(free.ok()) << free.error();
  EXPECT_GT(*free, 0u);

  Result<std::uint64_t> missing = get_available_space((tmp / "missing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "查询磁盘可用空间失败: No such file or directory (os error 2)");
}

// ---- upload test tree -------------------------------------------------------

TEST(CreateTestFolderStructure, lays_out_the_tree_and_rewrites_it_on_a_second_run) {
  TempDir tmp;
  const std::string root = (tmp / "lumdra-upload-test-data").string();
  const std::pair<const char*, std::string> files[] = {
      {"README.txt", "Lumdra upload test root file\n"},
      {"docs/intro.md", "# Upload Test\nThis is a markdown test file.\n"},
      {"images/index.txt", "image placeholder list\n"},
      {"archive/2026/01/report.csv", "name,size\nfoo,123\nbar,456\n"},
      {"mixed/a/b/c/deep.json", "{\"ok\":true,\"source\":\"lumdra\"}\n"},
  };
  // Byte counts of the texts above in the same order, line ends included; an edit to a text needs
  // its count changed too.
  const std::size_t sizes[] = {29, 44, 23, 26, 30};

  // Each pass ends by overwriting one file, so the second pass shows that the command restores its
  // content rather than keeping what it finds.
  for (int run = 0; run < 2; ++run) {
    Result<std::string> made = create_test_folder_structure(tmp.path().string());
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(*made, root);
    for (std::size_t i = 0; i < std::size(files); ++i) {
      EXPECT_EQ(read_file(fs::path(root) / files[i].first), files[i].second) << files[i].first;
      EXPECT_EQ(fs::file_size(fs::path(root) / files[i].first), sizes[i]);
    }
    EXPECT_TRUE(fs::is_directory(fs::path(root) / "archive/2026/02"));
    // This folder holds no file, so it exists only if the command makes it explicitly.
    EXPECT_TRUE(fs::is_empty(fs::path(root) / "archive/2026/02"));
    write_file(fs::path(root) / "docs/intro.md", "changed by the user, and longer than before");
  }
}

TEST(CreateTestFolderStructure, stops_at_the_first_failure) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  Result<std::string> under_file = create_test_folder_structure((tmp / "file").string());
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "创建测试目录失败: Not a directory (os error 20)");

  // A folder named README.txt lets the folder stage succeed and makes the writing of that file
  // fail, which gives the other message prefix.
  fs::create_directories(tmp / "base/lumdra-upload-test-data/README.txt");  // a folder in the way
  Result<std::string> blocked = create_test_folder_structure((tmp / "base").string());
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "写入测试文件失败: Is a directory (os error 21)");
  // Folders are made before files are written, and a later failure does not undo them.
  EXPECT_TRUE(fs::is_directory(tmp / "base/lumdra-upload-test-data/mixed/a/b/c"));  // folders stay
}

// ---- application-backed commands -------------------------------------------

class WithApp : public ::testing::Test {
 protected:
  // Built anew for each test, so injected failures do not carry over as they would with the shared
  // env of outside_app(). The mediator and the pool stay above env, which is built from them.
  lumdra::testing::FakeMediator mediator;
  runtime::TaskPool blocking{{"test-blocking", 1}};
  ipc::CommandEnv env{mediator, blocking};
};

TEST_F(WithApp, write_clipboard_hands_the_text_over_or_rejects_with_the_cause) {
  ASSERT_TRUE(write_clipboard(env, "链接 https://x").ok());
  // The fake keeps a list of the texts it receives, so this also checks that there was exactly one
  // hand-over.
  EXPECT_EQ(mediator.clipboard(), std::vector<std::string>{"链接 https://x"});

  mediator.fail_clipboard("clipboard owner went away");
  Result<void> failed = write_clipboard(env, "y");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "写入剪贴板失败: clipboard owner went away");
}

TEST_F(WithApp, open_devtools_needs_window_main) {
  ASSERT_TRUE(open_devtools(env).ok());
  EXPECT_EQ(mediator.inspector_opens(), 1);

  // Without a main window the command must fail by itself; the fake is given no error text to pass
  // on.
  mediator.set_main_window(false);
  Result<void> failed = open_devtools(env);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "找不到主窗口");
}

// The executable in <tmp>/install/lumdra, the application folder in
// <tmp>/data/com.lumdra.app.
class AppDirectory : public WithApp {
 protected:
  // Creates the parents but not the application folder, so tests can tell whether a command made
  // it. The executable is just a path handed to the mediator; no such file is written.
  void SetUp() override {
    fs::create_directories(tmp / "install");
    fs::create_directories(tmp / "data");
    mediator.set_executable(tmp / "install/lumdra");
    mediator.set_app_dir(app_dir);
  }

  // Two levels of subfolders, so a copy that stops at the first level is noticed.
  void make_old_config() {
    write_file(old_config / "config.json", "{\"v\":1}");
    write_file(old_config / "sync_cache/k.json", "{}");
    write_file(old_config / "sync_cache/deeper/k.json.bak", "{}");
  }

  // get_app_directory's answer (or error) and what it printed.
  std::pair<std::string, std::string> call_get_app_directory() {
    ::testing::internal::CaptureStdout();
    // Standard output is captured around this one call, so printed text can be compared exactly,
    // including no text at all.
    Result<std::string> dir = get_app_directory(env);
    std::string printed = ::testing::internal::GetCapturedStdout();
    return {dir.ok() ? *dir : "error: " + dir.error(), printed};
  }

  std::string migration_line() const {
    return "[Config Migration] 已从旧位置迁移配置目录: " + old_config.string() + " -> " +
           new_config.string() + "\n";
  }

  TempDir tmp;
  // These paths build on one another in declaration order: tmp, then app_dir, then new_config.
  fs::path app_dir = tmp / "data/com.lumdra.app";
  fs::path old_config = tmp / "install/config";
  fs::path new_config = app_dir / "config";
};

TEST_F(AppDirectory, copies_the_old_config_folder_once) {
  make_old_config();

  EXPECT_EQ(call_get_app_directory(), std::make_pair(app_dir.string(), migration_line()));
  EXPECT_EQ(read_file(new_config / "config.json"), "{\"v\":1}");
  EXPECT_EQ(read_file(new_config / "sync_cache/deeper/k.json.bak"), "{}");
  // Nothing but the finished folder may remain, so a temporary copy left beside it would fail
  // here. The old folder is copied, not moved, as the next checks show.
  EXPECT_EQ(names_in(app_dir), std::vector<std::string>{"config"});
  EXPECT_EQ(names_in(old_config), (std::vector<std::string>{"config.json", "sync_cache"}));
  EXPECT_EQ(read_file(old_config / "config.json"), "{\"v\":1}");

  // Once the new folder exists, newer old files are left alone.
  write_file(old_config / "config.json", "{\"v\":2}");
  // The existing new folder is what stops a second copy: the printed text is empty and version 1
  // stays.
  EXPECT_EQ(call_get_app_directory(), std::make_pair(app_dir.string(), std::string()));
  EXPECT_EQ(read_file(new_config / "config.json"), "{\"v\":1}");
}

TEST_F(AppDirectory, creates_nothing_without_an_old_config_folder) {
  // The path is answered although nothing exists there yet; asking does not create it.
  EXPECT_EQ(call_get_app_directory(), std::make_pair(app_dir.string(), std::string()));
  EXPECT_FALSE(fs::exists(app_dir));

  // Nor without a known executable.
  make_old_config();
  // The old folder is looked for beside the executable, so without that path it cannot be found
  // even though it exists.
  mediator.set_executable(std::nullopt);
  EXPECT_EQ(call_get_app_directory(), std::make_pair(app_dir.string(), std::string()));
  EXPECT_FALSE(fs::exists(app_dir));
}

TEST_F(AppDirectory, retries_a_failed_copy_at_the_next_call) {
  make_old_config();
  write_file(old_config / "secret.json", "{}");
  // Mode 0 makes this one file unreadable for the unprivileged child, so the copy fails part way.
  ASSERT_EQ(::chmod((old_config / "secret.json").c_str(), 0), 0);
  ASSERT_EQ(::chmod((tmp / "data").c_str(), 0777), 0);  // the unprivileged child creates the app folder

  std::optional<std::string> child = lumdra::testing::run_unprivileged([&] {
    auto [dir, printed] = call_get_app_directory();
    std::string leftovers;
    if (fs::exists(app_dir)) {
      for (const std::string& n : names_in(app_dir)) leftovers += n + ";";
    }
    // The child can return just one text, so the answer, the printed output and the leftover names
    // are joined with '|'.
    return dir + "|" + printed + "|" + leftovers;
  });
  if (!child) GTEST_SKIP() << "cannot drop root privileges";
  // A failed copy does not fail the command: the path is still answered, nothing is printed, and
  // no partial copy remains.
  EXPECT_EQ(*child, app_dir.string() + "||");
  // This is what allows the retry, because an existing new folder, even an incomplete one, would
  // prevent later copies.
  EXPECT_FALSE(fs::exists(new_config));

  ASSERT_EQ(::chmod((old_config / "secret.json").c_str(), 0644), 0);
  // With the file readable again, the next call copies the whole folder and prints the line.
  EXPECT_EQ(call_get_app_directory(), std::make_pair(app_dir.string(), migration_line()));
  EXPECT_EQ(read_file(new_config / "secret.json"), "{}");
  EXPECT_EQ(names_in(app_dir), std::vector<std::string>{"config"});
}

TEST_F(AppDirectory, get_app_data_dir_answers_the_same_without_copying) {
  make_old_config();
  ::testing::internal::CaptureStdout();
  Result<std::string> dir = get_app_data_dir(env);
  // An old folder is present, so silence and the absent application folder show that this command
  // never migrates.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, app_dir.string());
  EXPECT_FALSE(fs::exists(app_dir));
}

TEST_F(AppDirectory, reports_the_resolver_failure_and_does_nothing_else) {
  make_old_config();
  mediator.fail_app_dir("no home directory");
  // The old folder is in place here as well, so the empty output shows that the failure comes
  // before any copying.
  EXPECT_EQ(call_get_app_directory(),
            std::make_pair(std::string("error: 获取应用数据目录失败: no home directory"), std::string()));
  Result<std::string> data_dir = get_app_data_dir(env);
  ASSERT_FALSE(data_dir.ok());
  EXPECT_EQ(data_dir.error(), "获取应用数据目录失败: no home directory");
}

TEST_F(AppDirectory, answers_non_utf8_folder_names_with_a_replacement_character) {
  mediator.set_app_dir(tmp / "d\xff/com.lumdra.app");
  Result<std::string> dir = get_app_data_dir(env);
  ASSERT_TRUE(dir.ok());
  // The invalid byte becomes a bare U+FFFD, without the bracketed hex that list_directory adds to
  // names.
  EXPECT_EQ(*dir, (tmp / "d").string() + "\xEF\xBF\xBD/com.lumdra.app");
}

}  // namespace
}  // namespace lumdra::commands
