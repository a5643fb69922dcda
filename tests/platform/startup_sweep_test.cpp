/*
 * Checks which leftovers of interrupted writes sweep_interrupted_writes removes, and that it
 * reports what it removed. An entry goes if its name, its place, its kind and its age all fit;
 * each test varies some of these and holds the others right, so that one known reason decides. The
 * fixture builds an application folder inside a TempDir, and make_stale sets entries back in time,
 * which has to come after the last write to them. The path of the program is an optional argument
 * that adds a staged install beside it to the sweep.
 */
#include "platform/startup_sweep.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumdra::testing::read_file;
using lumdra::testing::TempDir;
using lumdra::testing::write_file;

namespace lumdra::platform {
namespace {

// Sets an entry's modification time an hour back (a link itself, not its target).
void make_stale(const fs::path& p) {
  // One hour has to exceed kSweepMinAge, the age the tests pass or leave to the default.
  const std::time_t then = std::time(nullptr) - 3600;
  const struct timespec times[2] = {{then, 0}, {then, 0}};
  // In a helper, ASSERT returns from the helper alone; the calling test goes on, with the failure
  // recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// lexically_relative works on the text of the paths, so it also serves for entries that are
// already gone. Sorting makes the order of the sweep irrelevant.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.lexically_relative(base).string());
  std::sort(out.begin(), out.end());
  return out;
}

// app() gives a path without creating it; a test that writes nothing there runs without an
// application folder.
class StartupSweep : public ::testing::Test {
 protected:
  fs::path app() const { return tmp / "com.lumdra.app"; }

  // A stale regular file under the app folder.
  fs::path stale_file(const std::string& rel, const std::string& content = "x") {
    // Written first, then aged, since writing sets the time to now.
    write_file(app() / rel, content);
    make_stale(app() / rel);
    return app() / rel;
  }

  TempDir tmp;
};

TEST_F(StartupSweep, removes_the_stale_temporaries_of_our_own_writes_and_nothing_else) {
  // The names that fit: sixteen lower-case hex digits between the fixed parts in config, or the
  // key's name with a dot and six more characters.
  const char* removed[] = {
      "config/.lumdra-write-0123456789abcdef.tmp",
      "config/.lumdra-write-ffffffffffffffff.tmp",
      ".keys/seal.key.aB3xZ9",
  };
  const char* kept[] = {
      "config/settings.json",
      "config/.lumdra-write-0123456789ABCDEF.tmp",   // not our digits
      "config/.lumdra-write-0123456789abcde.tmp",    // one digit short
      "config/.lumdra-write-0123456789abcdef.tmp~",  // another suffix
      "config/lumdra-write-0123456789abcdef.tmp",
      "config/nested/.lumdra-write-0123456789abcdef.tmp",  // below the config folder
      ".lumdra-write-0123456789abcdef.tmp",                // beside it
      "downloads/.lumdra-write-0123456789abcdef.tmp",
      ".keys/seal.key",
      ".keys/seal.key.old",
      ".keys/seal.key.aB3xZ9.bak",
      "config.migrating-0123456789abcdef",  // a file, not a folder
  };
  for (const char* rel : removed) stale_file(rel);
  // Aged like the others, so that name, place or kind is what keeps them, not youth.
  for (const char* rel : kept) stale_file(rel, "keep");
  // An interrupted migration: a folder with content, and one nested deeper.
  stale_file("config.migrating-00112233445566aa/config.json");
  stale_file("config.migrating-00112233445566aa/sub/deep.txt");
  // Comes last because adding an entry renews a folder's own time. The nested "sub" stays young,
  // which must not hold back the folder around it.
  make_stale(app() / "config.migrating-00112233445566aa");

  std::vector<fs::path> swept = sweep_interrupted_writes(app());

  // A migration folder is reported once, without its contents. It sorts before "config/" because a
  // dot comes before a slash.
  EXPECT_EQ(relative(swept, app()),
            (std::vector<std::string>{".keys/seal.key.aB3xZ9", "config.migrating-00112233445566aa",
                                      "config/.lumdra-write-0123456789abcdef.tmp",
                                      "config/.lumdra-write-ffffffffffffffff.tmp"}));
  for (const char* rel : removed) EXPECT_FALSE(fs::exists(app() / rel)) << rel;
  EXPECT_FALSE(fs::exists(app() / "config.migrating-00112233445566aa"));
  // Reading the content also catches a file that was emptied or replaced, which a test for
  // existence would miss.
  for (const char* rel : kept) EXPECT_EQ(read_file(app() / rel), "keep") << rel;
}

TEST_F(StartupSweep, never_follows_a_link_named_like_a_temporary) {
  write_file(tmp / "user/precious.txt", "mine");
  write_file(tmp / "user/folder/inside.txt", "mine too");
  fs::create_directories(app() / "config");
  const fs::path file_link = app() / "config/.lumdra-write-0123456789abcdef.tmp";
  const fs::path folder_link = app() / "config.migrating-0123456789abcdef";
  fs::create_symlink(tmp / "user/precious.txt", file_link);
  fs::create_directory_symlink(tmp / "user/folder", folder_link);
  // The links themselves are aged, so that being a link is the one thing that keeps them.
  make_stale(file_link);
  make_stale(folder_link);
  // A link inside a swept migration folder goes, its target stays.
  stale_file("config.migrating-aaaaaaaaaaaaaaaa/x.txt");
  fs::create_directory_symlink(tmp / "user/folder", app() / "config.migrating-aaaaaaaaaaaaaaaa/link");
  // Aged after the link was added, which had renewed the folder's time.
  make_stale(app() / "config.migrating-aaaaaaaaaaaaaaaa");

  std::vector<fs::path> swept = sweep_interrupted_writes(app());

  // The two links with fitting names are neither removed nor reported; just the real folder is.
  EXPECT_EQ(relative(swept, app()), std::vector<std::string>{"config.migrating-aaaaaaaaaaaaaaaa"});
  EXPECT_TRUE(fs::is_symlink(file_link));
  EXPECT_TRUE(fs::is_symlink(folder_link));
  EXPECT_EQ(read_file(tmp / "user/precious.txt"), "mine");
  // Removing the folder had to unlink the link inside it without descending, or this file would be
  // gone.
  EXPECT_EQ(read_file(tmp / "user/folder/inside.txt"), "mine too");
}

TEST_F(StartupSweep, leaves_what_may_still_be_in_progress) {
  // A key being created right now, under the name the creator's mkostemp gives it.
  fs::create_directories(app() / ".keys");
  std::string key_temp = (app() / ".keys/seal.key.XXXXXX").string();
  // mkstemp replaces the six X in place, so key_temp holds the real name from here on, and the
  // file exists under it.
  const int fd = ::mkstemp(key_temp.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  write_file(app() / "config/.lumdra-write-0123456789abcdef.tmp", "half");
  fs::create_directories(app() / "config.migrating-0123456789abcdef");

  // Three fitting names, too young by the default age. The call below sets the age to zero and
  // must take the same three, which shows that age alone protected them here.
  EXPECT_TRUE(sweep_interrupted_writes(app()).empty());
  EXPECT_TRUE(fs::exists(key_temp));

  // Once old enough, the same entries go.
  EXPECT_EQ(sweep_interrupted_writes(app(), std::chrono::seconds(0)).size(), 3u);
  EXPECT_FALSE(fs::exists(key_temp));
  EXPECT_TRUE(fs::is_empty(app() / "config"));
}

TEST_F(StartupSweep, clears_the_sync_caches_temporaries_and_a_stale_staged_install) {
  const fs::path exe = tmp / "bin/lumdra";
  write_file(exe, "program");
  // sync_cache is swept like config itself, whereas other folders below config are left alone.
  stale_file("config/sync_cache/.lumdra-write-00000000000000aa.tmp");
  stale_file("config/sync_cache/.lumdra-write-00000000000000bb.tmp");
  stale_file("config/sync_cache/share-1.json", "keep");
  // A staged install has the program's file name with ".new" added and lies in the same folder,
  // outside the application folder.
  write_file(tmp / "bin/lumdra.new", "half a program");
  make_stale(tmp / "bin/lumdra.new");

  // The age is passed explicitly just to reach the third argument.
  std::vector<fs::path> swept = sweep_interrupted_writes(app(), kSweepMinAge, exe);

  // Compares file names alone, because the swept entries lie in two separate trees.
  std::vector<std::string> names;
  for (const fs::path& p : swept) names.push_back(p.filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".lumdra-write-00000000000000aa.tmp",
                                             ".lumdra-write-00000000000000bb.tmp", "lumdra.new"}));
  EXPECT_EQ(read_file(app() / "config/sync_cache/share-1.json"), "keep");
  EXPECT_EQ(read_file(exe), "program");
  EXPECT_FALSE(fs::exists(tmp / "bin/lumdra.new"));
}

TEST_F(StartupSweep, leaves_a_young_staged_install_and_a_link_in_its_place) {
  const fs::path exe = tmp / "bin/lumdra";
  write_file(exe, "program");
  write_file(tmp / "bin/lumdra.new", "being written");  // another instance installs right now
  EXPECT_TRUE(sweep_interrupted_writes(app(), kSweepMinAge, exe).empty());
  EXPECT_EQ(read_file(tmp / "bin/lumdra.new"), "being written");

  // The name has to be free before the link can be created.
  fs::remove(tmp / "bin/lumdra.new");
  write_file(tmp / "user/precious", "mine");
  fs::create_symlink(tmp / "user/precious", tmp / "bin/lumdra.new");
  // Ages the link and not its target, so the sweep cannot spare it for being young.
  make_stale(tmp / "bin/lumdra.new");
  EXPECT_TRUE(sweep_interrupted_writes(app(), kSweepMinAge, exe).empty());
  EXPECT_EQ(read_file(tmp / "user/precious"), "mine");
}

TEST_F(StartupSweep, a_missing_application_folder_is_no_error) {
  // On a first start there is nothing to sweep: the result is an empty list, and the sweep must
  // not create the folder it looks for.
  EXPECT_TRUE(sweep_interrupted_writes(app()).empty());
  EXPECT_FALSE(fs::exists(app()));
}

}  // namespace
}  // namespace lumdra::platform
