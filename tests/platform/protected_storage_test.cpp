/*
 * Checks that ProtectedStorage seals bytes under a key kept in a file and opens them again. The
 * first protect creates the key file and its folders; unprotect reads the key but must never
 * create it. Instances on one path share nothing but that file, so the tests use a second instance
 * to stand for another process. Failures come back as a fixed message for each direction, and a
 * key file that is present but unusable stays as it is.
 */
#include "platform/protected_storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "platform/support/temp_dir.hpp"

namespace lumdra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// One message per direction whatever the cause, so a caller cannot tell a missing key from a
// damaged blob.
constexpr const char* kProtectFailed = "CryptProtectData 调用失败";
constexpr const char* kUnprotectFailed = "CryptUnprotectData 调用失败";

using lumdra::testing::TempDir;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// gtest builds a new fixture for each test, so each starts with an empty folder and no key.
class ProtectedStorageTest : public ::testing::Test {
 protected:
  // The order of the members matters: key_file is built from dir, and storage from key_file.
  TempDir dir;
  // The key's folder and its parent do not exist yet.
  const fs::path key_file = dir.path() / "app" / ".keys" / "seal.key";
  ProtectedStorage storage{key_file};
};

TEST_F(ProtectedStorageTest, SealedBytesOpenToTheSameBytes) {
  // The s suffix keeps the zero bytes; a plain C string would end at the first one and test the
  // empty text twice.
  for (const std::string& plain : {""s, "secret"s, "\x00\xff\x00 binary"s, std::string(100'000, 'x')}) {
    Result<std::string> sealed = storage.protect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // Magic, nonce, cipher text and tag: "secret" gives 4 + 12 + 6 + 16 = 38 bytes, and the empty
    // text gives 32.
    EXPECT_EQ(sealed->size(), 4 + 12 + plain.size() + 16);
    EXPECT_EQ(sealed->substr(0, 4), "LDP\x01");
    Result<std::string> opened = storage.unprotect(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
}

TEST_F(ProtectedStorageTest, EachSealIsFresh) {
  Result<std::string> a = storage.protect("same");
  Result<std::string> b = storage.protect("same");
  ASSERT_TRUE(a.ok() && b.ok());
  // Equal blobs would reveal that two stored values are the same.
  EXPECT_NE(*a, *b);
}

TEST_F(ProtectedStorageTest, FirstSealCreatesAPrivateKeyFile) {
  // The right magic and 44 bytes, above the minimum of 32, so the blob's shape alone gives no
  // ground for refusal.
  Result<std::string> nothing_yet = storage.unprotect("LDP\x01"s + std::string(40, '\0'));
  ASSERT_FALSE(nothing_yet.ok());
  EXPECT_EQ(nothing_yet.error(), kUnprotectFailed);
  EXPECT_FALSE(fs::exists(key_file)) << "opening must not create the key";

  ASSERT_TRUE(storage.protect("x").ok());
  EXPECT_EQ(fs::file_size(key_file), 32u);
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(key_file.parent_path()), {}),
            std::vector<fs::path>{key_file})
      << "no temporary file is left behind";

  // Another instance on the same file (another process) reads the same key.
  Result<std::string> sealed = storage.protect("shared");
  ASSERT_TRUE(sealed.ok());
  // A new instance holds no key in memory, so success shows that the file alone is enough.
  Result<std::string> opened = ProtectedStorage(key_file).unprotect(*sealed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, "shared");
}

TEST_F(ProtectedStorageTest, WhatThisKeyDidNotSealFailsToOpen) {
  Result<std::string> sealed = storage.protect("the plain text");
  ASSERT_TRUE(sealed.ok());
  const std::string blob = *sealed;

  // The 14 bytes of text make a blob of 46, so the offsets below are 0, 3, 4, 15, 16, 29, 30 and
  // 45: the first and last byte of each part.
  std::vector<std::string> bad;
  // One flipped bit in the magic, the nonce, the cipher text and the tag.
  for (std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{15}, std::size_t{16},
                         blob.size() - 17, blob.size() - 16, blob.size() - 1}) {
    std::string damaged = blob;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    bad.push_back(damaged);
  }
  bad.push_back(blob.substr(0, blob.size() - 1));  // truncated
  bad.push_back(blob + "x");                       // extended
  bad.push_back("");
  // At 40 bytes it is longer than the shortest blob, so its length does not give it away.
  bad.push_back("not a sealed blob at all, just some text");
  // Sealed under another key.
  TempDir other_dir;
  ProtectedStorage other(other_dir.path() / "seal.key");
  Result<std::string> foreign = other.protect("the plain text");
  ASSERT_TRUE(foreign.ok());
  bad.push_back(*foreign);

  for (std::size_t i = 0; i < bad.size(); ++i) {
    Result<std::string> opened = storage.unprotect(bad[i]);
    ASSERT_FALSE(opened.ok()) << "case " << i << " opened to: " << *opened;
    EXPECT_EQ(opened.error(), kUnprotectFailed) << i;
  }
}

TEST_F(ProtectedStorageTest, ADamagedKeyFileIsNeitherUsedNorReplaced) {
  fs::create_directories(key_file.parent_path());
  std::ofstream(key_file, std::ios::binary) << "too short";

  Result<std::string> sealed = storage.protect("x");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), kProtectFailed);
  Result<std::string> opened = storage.unprotect("LDP\x01"s + std::string(40, '\0'));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kUnprotectFailed);
  // Still the 9 bytes of "too short". Writing a new key over a damaged one would end any chance of
  // opening what was sealed before.
  EXPECT_EQ(fs::file_size(key_file), 9u);
}

TEST_F(ProtectedStorageTest, ConcurrentFirstSealsAgreeOnOneKey) {
  // Separate instances stand for separate processes racing to create the key.
  constexpr int kRacers = 8;
  // Sized in advance, so that each thread writes its own element and no lock is needed.
  std::vector<std::string> sealed(kRacers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) {
    threads.emplace_back([&, i] {
      ProtectedStorage own(key_file);
      Result<std::string> s = own.protect("racer " + std::to_string(i));
      // A failed seal leaves an empty string, which does not open, so the failure surfaces in the
      // loop after the join.
      if (s.ok()) sealed[i] = *s;
    });
  }
  for (auto& t : threads) t.join();

  // Reads the key that ended up on disk; a racer that had sealed under a key of its own would fail
  // to open here.
  ProtectedStorage later(key_file);
  for (int i = 0; i < kRacers; ++i) {
    Result<std::string> opened = later.unprotect(sealed[i]);
    ASSERT_TRUE(opened.ok()) << "racer " << i << ": " << opened.error();
    EXPECT_EQ(*opened, "racer " + std::to_string(i));
  }
}

}  // namespace
}  // namespace lumdra::platform
