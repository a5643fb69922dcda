/*
 * Checks the digest computed for a local file and the block size chosen from its length. Sparse
 * files on either side of each length where the block size doubles are hashed and compared with
 * fixed digests. An empty file, a three-byte file, a folder and a missing path then cover the
 * edges, the last two by the prefix of their error text.
 */
#include "drives/xunlei/xunlei_file_gcid.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/support/temp_dir.hpp"

namespace lumdra::drives {
namespace {

// A sparse file of `size` zero bytes whose last byte is 0x01.
std::string sparse_file(const testing::TempDir& dir, std::uint64_t size) {
  const std::string path = (dir / ("f" + std::to_string(size))).string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  const char one = 1;
  // One byte written at offset size - 1 sets the length and leaves a hole before it that reads as
  // zeros, so even the largest case needs little disk space. size must be at least 1, as 0 would
  // give a negative offset.
  EXPECT_EQ(::pwrite(fd, &one, 1, static_cast<off_t>(size - 1)), 1);
  ::close(fd);
  return path;
}

TEST(FileGcid, GoldensAtTheBlockSizeBoundaries) {
  testing::TempDir dir;
  struct Case {
    std::uint64_t size, block;
    const char* gcid;
  } cases[] = {
      {262144, 262144, "2AF563ADC0C90D70655EE9DA81FFF6ADD128C117"},     // one block, no empty second one
      {262145, 262144, "D1E658B068066262574C0BFAB0E46B1A3487C68D"},
      {134479871, 262144, "588B6DE0C078D86A0FBCA2744B68FD4D46168A4B"},
      {134479872, 524288, "5FF471CB3E422D6EC19A23F7DF4ADE96E1FF457A"},
      {268959743, 524288, "EF5F2A472368A831034DA25838340FBA24982B70"},
      {268959744, 1048576, "A8F6D6C725778B3B795BA5C86703555267E79181"},
      {537919487, 1048576, "D318836012FCB612186B02E9097895C358BE0134"},
      {537919488, 2097152, "CEE621394BC535B3F7F7529DB6ED3F3FE1897194"},
  };
  for (const auto& c : cases) {
    // In this table the block doubles once a file reaches 513 blocks of the smaller size: 513 *
    // 262144 = 134479872 uses 524288, while one byte less stays at 262144.
    EXPECT_EQ(gcid_block_size(c.size), c.block) << c.size;
    const std::string path = sparse_file(dir, c.size);
    auto got = read_file_gcid(path);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->gcid, c.gcid) << c.size;
    EXPECT_EQ(got->size, std::to_string(c.size));
    std::filesystem::remove(path);
  }
}

TEST(FileGcid, SmallFilesAndFailures) {
  testing::TempDir dir;
  std::ofstream(dir / "empty");
  std::ofstream(dir / "abc") << "abc";
  auto empty = read_file_gcid((dir / "empty").string());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(Json(*empty).dump(), R"({"gcid":"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709","size":"0"})");
  auto abc = read_file_gcid((dir / "abc").string());
  ASSERT_TRUE(abc.ok()) << abc.error();
  EXPECT_EQ(abc->gcid, "0D3CED9BEC10A777AEC23CCC353A8C08A633045E");
  EXPECT_EQ(abc->size, "3");

  // The prefix tells the failing step: a folder fails at opening, a missing path already at
  // reading the file information.
  auto folder = read_file_gcid(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().starts_with("打开文件失败: ")) << folder.error();
  auto missing = read_file_gcid((dir / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("读取文件信息失败: ")) << missing.error();
}

}  // namespace
}  // namespace lumdra::drives
