/*
 * Checks the hashing commands against digests computed separately through OpenSSL. The range tests
 * write random bytes to a temporary file, run the command's two stages through one helper, and
 * compare either the digest or the exact error text. The stream tests feed pieces to a session
 * registry under an id, then finish the session, which yields both digests and removes it. Two of
 * them use the process-wide registry that the finishing command looks in, so their ids carry a
 * prefix; the threaded test has a registry of its own.
 */
#include "commands/hashes.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/hash_sessions.hpp"
#include "platform/support/temp_dir.hpp"
#include "platform/support/unprivileged.hpp"

namespace lumdra::commands {
namespace {

// Both parts of the command: the checks, then the reading.
Result<std::string> slice_md5(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  auto later = file_slice_md5(path, offset, length);
  // A refusal by the checks and a failure in finish() leave here as the same type, so the tests
  // can tell the two stages apart by the message alone.
  if (!later) return std::move(later).take_error();
  return later->finish();
}

namespace fs = std::filesystem;
using runtime::HashSessionRegistry;

constexpr const char* kMd5OfNothing = "d41d8cd98f00b204e9800998ecf8427e";

// Digest through OpenSSL's one-shot call, independent of the code under test.
std::string one_shot(const char* algorithm, std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns a string. The call sets size: 16 for MD5, 20 for SHA-1.
  EXPECT_EQ(EVP_Q_digest(nullptr, algorithm, nullptr, bytes.data(), bytes.size(), md, &size), 1);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    // High half first, as digests are usually printed: the byte 0x90 becomes '9' and then '0'.
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 15];
  }
  return hex;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  // The generator's sequence is fixed by the standard, so the same size and seed give the same
  // bytes on each run and a failure can be repeated.
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

using lumdra::testing::TempDir;

fs::path write_file(const fs::path& path, std::string_view bytes) {
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before the path is handed to a reader.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Ids in the process-wide registry, apart from other suites' ids.
std::string unique_id(const std::string& name) { return "hashes_test_" + name; }

TEST(CalculateFileMd5, HashesTheBytesAsGiven) {
  EXPECT_EQ(calculate_file_md5({'a', 'b', 'c'}), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(calculate_file_md5({}), kMd5OfNothing);
  const std::string text = "上传内容";
  EXPECT_EQ(calculate_file_md5(std::vector<std::uint8_t>(text.begin(), text.end())),
            one_shot("MD5", text));
}

class FileSliceMd5 : public ::testing::Test {
 protected:
  // Three and a half MiB, so slices span several read chunks.
  const std::string content = random_bytes((7u << 20) / 2 + 123, 7);
  TempDir dir;
  // Members are initialised in the order they are declared, so content and dir must stay above
  // path, which uses both.
  const std::string path = write_file(dir.path() / "source.bin", content).string();
};

TEST_F(FileSliceMd5, HashesTheRequestedRange) {
  // The content is 3670139 bytes long. The second range ends at 12345 + 2621440 = 2633785 and so
  // crosses the 1 MiB marks at 1048576 and 2097152.
  const struct {
    std::uint64_t offset;
    std::uint64_t length;
  } cases[] = {
      {0, content.size()},
      {12345, (5u << 20) / 2},     // crosses chunk boundaries, not aligned
      {1u << 20, 1u << 20},         // exactly one chunk
      {content.size() - 1, 1},      // the last byte
  };
  for (const auto& c : cases) {
    Result<std::string> got = slice_md5(path, c.offset, c.length);
    ASSERT_TRUE(got.ok()) << c.offset << "+" << c.length << ": " << got.error();
    EXPECT_EQ(*got, one_shot("MD5", std::string_view(content).substr(c.offset, c.length)))
        << c.offset << "+" << c.length;
  }
}

TEST_F(FileSliceMd5, EmptyRangeIsTheMd5OfNothing) {
  // With no bytes to read, even an offset 100 past the end succeeds. One byte at such an offset is
  // refused in the next test.
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{content.size()},
                               std::uint64_t{content.size()} + 100}) {
    Result<std::string> got = slice_md5(path, offset, 0);
    ASSERT_TRUE(got.ok()) << offset << ": " << got.error();
    EXPECT_EQ(*got, kMd5OfNothing) << offset;
  }
}

TEST_F(FileSliceMd5, RefusesRangesTheFileDoesNotHold) {
  const std::uint64_t size = content.size();
  // The last two cases guard against checking offset + length in 64 bits: 1 + max wraps to 0, and
  // (size - 1) + max wraps to size - 2, both of which would look like ranges inside the file.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t offset;
    std::uint64_t length;
  } cases[] = {
      {0, size + 1},
      {size - 1, 2},
      {size, 1},
      {size + 10, 1},
      {0, std::uint64_t{1} << 63},  // a page-supplied huge length: refused, not allocated
      {1, max},                     // offset + length overflows
      {size - 1, max},
  };
  for (const auto& c : cases) {
    Result<std::string> got = slice_md5(path, c.offset, c.length);
    ASSERT_FALSE(got.ok()) << c.offset << "+" << c.length;
    EXPECT_EQ(got.error(), "读取分片失败: failed to fill whole buffer") << c.offset << "+" << c.length;
  }
}

TEST_F(FileSliceMd5, ReportsOpenAndSeekFailuresWithTheSystemCause) {
  Result<std::string> missing = slice_md5((dir.path() / "absent.bin").string(), 0, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "打开文件失败: No such file or directory (os error 2)");

  // As a signed 64-bit file offset, 2^63 is negative, so the seek itself fails. An offset merely
  // past the end can be sought to and fails later, with the reading message.
  Result<std::string> far = slice_md5(path, std::uint64_t{1} << 63, 1);
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "文件定位失败: Invalid argument (os error 22)");
}

// The explicit length 7 keeps the NUL and the six characters after it. Built from the bare
// literal, the suffix would be empty and the path would be the real file's.
TEST_F(FileSliceMd5, RefusesAPathHoldingANul) {
  // Cut at the NUL, the path would name the source file.
  Result<std::string> got = slice_md5(path + std::string("\0.other", 7), 0, 16);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "打开文件失败: 路径包含空字符");
}

TEST_F(FileSliceMd5, RefusesDevicesAndPipesWithoutWaiting) {
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A pipe nobody writes would block the open; /dev/zero would be read for
  // as long as the page's length says.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {fifo.string(), 1}, {"/dev/zero", std::uint64_t{1} << 40}, {"/dev/zero", 0}};
  for (const auto& [file, length] : cases) {
    // The alarm's signal ends the child if the call hangs, so the test runner survives and reports
    // a wrong text instead of stalling.
    const std::string error = lumdra::testing::run_in_child([&] {
      ::alarm(5);
      Result<std::string> got = slice_md5(file, 0, length);
      return got.ok() ? std::string("ok") : got.error();
    });
    // The length 0 case shows that the kind of file is checked even when there is nothing to read.
    EXPECT_EQ(error, "打开文件失败: 不是普通文件") << file << " " << length;
  }
}

TEST_F(FileSliceMd5, ReadFailureCarriesTheSystemCause) {
  // A folder gets past the open, unlike a device or pipe, and fails at the read, hence the other
  // message prefix.
  Result<std::string> got = slice_md5(dir.path().string(), 0, 1);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "读取分片失败: Is a directory (os error 21)");
}

TEST(StreamHash, HalvesFedInOrderGiveTheWholeFilesHashes) {
  const std::string file = random_bytes(100'001, 3);
  // 50000 is 781 * 64 + 16, so the first piece ends inside a 64-byte block of both digests and the
  // session has to carry the partial block over to the next feed.
  const std::string_view first = std::string_view(file).substr(0, 50'000);
  const std::string_view second = std::string_view(file).substr(50'000);
  auto& registry = HashSessionRegistry::instance();

  const std::string in_order = unique_id("in_order");
  ASSERT_TRUE(registry.feed(in_order, first).ok());
  ASSERT_TRUE(registry.feed(in_order, second).ok());
  Result<FileHashes> whole = stream_hash_finish(in_order);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->md5, one_shot("MD5", file));
  EXPECT_EQ(whole->sha1, one_shot("SHA1", file));

  // Same bytes, other order: pieces are hashed in the order they arrive and nothing sorts them.
  const std::string reversed = unique_id("reversed");
  ASSERT_TRUE(registry.feed(reversed, second).ok());
  ASSERT_TRUE(registry.feed(reversed, first).ok());
  Result<FileHashes> swapped = stream_hash_finish(reversed);
  ASSERT_TRUE(swapped.ok()) << swapped.error();
  EXPECT_NE(swapped->md5, whole->md5);
  EXPECT_NE(swapped->sha1, whole->sha1);

  // Comparing whole objects also catches an extra or renamed key in the JSON form.
  Json j = *whole;
  EXPECT_EQ(j, Json({{"md5", whole->md5}, {"sha1", whole->sha1}}));
}

TEST(StreamHash, FinishingTakesTheSessionAway) {
  auto& registry = HashSessionRegistry::instance();
  const std::string id = unique_id("finish_twice");

  Result<FileHashes> never_fed = stream_hash_finish(id);
  ASSERT_FALSE(never_fed.ok());
  EXPECT_EQ(never_fed.error(), "哈希会话不存在");

  ASSERT_TRUE(registry.feed(id, "abc").ok());
  ASSERT_TRUE(stream_hash_finish(id).ok());
  // A finished id gives the same error as one that was never fed.
  Result<FileHashes> again = stream_hash_finish(id);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "哈希会话不存在");

  // The id is free again: a new feed starts from fresh digests.
  ASSERT_TRUE(registry.feed(id, "xyz").ok());
  Result<FileHashes> reused = stream_hash_finish(id);
  ASSERT_TRUE(reused.ok()) << reused.error();
  EXPECT_EQ(reused->md5, one_shot("MD5", "xyz"));
  EXPECT_EQ(reused->sha1, one_shot("SHA1", "xyz"));
}

TEST(StreamHash, SessionsFedFromSeveralThreadsStayApart) {
  // A registry local to the test, so plain ids cannot meet sessions of other tests.
  HashSessionRegistry registry;
  constexpr int kThreads = 4;
  constexpr int kPieces = 50;
  std::vector<std::string> files;
  // Filled completely before the first thread starts, since the threads read the vector by
  // reference without a lock.
  for (int t = 0; t < kThreads; ++t) files.push_back(random_bytes(kPieces * 997, 100 + t));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&registry, &files, t] {
      const std::string_view file = files[t];
      for (int p = 0; p < kPieces; ++p) {
        // One thread feeds one session, so the order of pieces within a session is fixed while the
        // sessions interleave freely.
        EXPECT_TRUE(registry.feed("session_" + std::to_string(t), file.substr(p * 997, 997)).ok());
      }
    });
  }
  // Joining makes sure the last piece has been fed before a session is finished.
  for (auto& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    Result<FileHashes> got = registry.take_and_finish("session_" + std::to_string(t));
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->md5, one_shot("MD5", files[t])) << t;
    EXPECT_EQ(got->sha1, one_shot("SHA1", files[t])) << t;
  }
}

}  // namespace
}  // namespace lumdra::commands
