// The asset packer as the build runs it: a child process over a folder.
#ifdef LUMDRA_ASSET_FIXTURE

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "assets/support/asset_testing.hpp"
#include "platform/support/temp_dir.hpp"

namespace fs = std::filesystem;
using lumdra::testing::read_file;
using lumdra::testing::TempDir;
using lumdra::testing::write_file;

namespace {

// The single quotes keep a path with spaces as one shell word, so the path itself must not hold a
// single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The packer's exit status.
int pack(const fs::path& dist, const fs::path& out, const std::string& name_space = "lumdra::sample") {
  const std::string command = quoted(fs::path(LUMDRA_BUILD_DIR) / "lumdra-asset-packer") + " --dist " +
                              quoted(dist) + " --out " + quoted(out) + " --namespace " + name_space +
                              " 2>/dev/null";
  const int status = std::system(command.c_str());
  // std::system gives a wait status, in which the exit code has to be unpacked. A shell that did
  // not exit normally yields -1, which equals no expected code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AssetPacker, same_folder_gives_the_same_source_and_leaves_an_unchanged_file_alone) {
  TempDir tmp;
  fs::copy(lumdra::testing::fixture_dist(), tmp / "dist", fs::copy_options::recursive);
  ASSERT_EQ(pack(tmp / "dist", tmp / "a.cpp"), 0);
  // Nothing here creates gen, so this run also needs the packer to make its output's parent
  // folder.
  ASSERT_EQ(pack(tmp / "dist", tmp / "gen/b.cpp"), 0);
  const std::string source = read_file(tmp / "a.cpp");
  EXPECT_EQ(source, read_file(tmp / "gen/b.cpp"));
  EXPECT_NE(source.find("namespace lumdra::sample {"), std::string::npos);

  // A whole day back cannot be mistaken for the time of a fresh write, however coarse the file
  // system's clock is.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(tmp / "a.cpp", long_ago);
  ASSERT_EQ(pack(tmp / "dist", tmp / "a.cpp"), 0);
  EXPECT_EQ(fs::last_write_time(tmp / "a.cpp"), long_ago);

  // One more input file must change the output, so this time the packer has to write.
  write_file(tmp / "dist/assets/late-00000000.js", "export{}\n");
  ASSERT_EQ(pack(tmp / "dist", tmp / "a.cpp"), 0);
  EXPECT_NE(fs::last_write_time(tmp / "a.cpp"), long_ago);
  EXPECT_NE(read_file(tmp / "a.cpp"), source);
}

TEST(AssetPacker, empty_folder_gives_an_empty_store_and_bad_input_fails) {
  TempDir tmp;
  fs::create_directories(tmp / "empty");
  ASSERT_EQ(pack(tmp / "empty", tmp / "empty.cpp"), 0);
  EXPECT_NE(read_file(tmp / "empty.cpp").find("asset_tables() noexcept"), std::string::npos);

  EXPECT_EQ(pack(tmp / "missing", tmp / "missing.cpp"), 1);
  EXPECT_FALSE(fs::exists(tmp / "missing.cpp"));
  // Status 2 marks a malformed namespace, 1 a missing folder. Neither may leave an output file
  // behind.
  EXPECT_EQ(pack(tmp / "empty", tmp / "bad.cpp", "lumdra::"), 2);
  EXPECT_EQ(pack(tmp / "empty", tmp / "bad.cpp", "9lives"), 2);
  EXPECT_FALSE(fs::exists(tmp / "bad.cpp"));
}

}  // namespace

#endif  // LUMDRA_ASSET_FIXTURE
