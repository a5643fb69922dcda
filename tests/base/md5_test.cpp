/*
 * Checks an incremental MD5 against known digests and against OpenSSL's. One helper feeds a text
 * in pieces of a chosen size and another takes the library's one-shot digest, so the same bytes
 * must give the same result however they are cut.
 */
#include "base/md5.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "base/hex.hpp"

namespace lumdra {
namespace {

std::string md5_hex(const std::string& bytes, std::size_t piece) {
  Md5 md5;
  // A piece must be above zero or the loop would not advance. An empty text never reaches update,
  // so finish must work on a fresh object.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    md5.update(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  const Md5::Digest digest = md5.finish();
  return hex_lower(digest.data(), digest.size());
}

std::string library_md5_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr), 1);
  return hex_lower(digest, size);
}

std::string random_bytes(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on each run, so a failing size can be repeated.
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(gen());
  return bytes;
}

TEST(Md5, KnownDigests) {
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex(c.bytes, 1 << 20), c.hex) << c.bytes;
}

TEST(Md5, MatchesTheCryptoLibraryAroundEveryPaddingBoundary) {
  // Sizes where the padding takes one block or spills into a second, fed
  // whole and in pieces that straddle the block edges.
  for (std::size_t size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
    const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    const std::string expected = library_md5_hex(bytes);
    // size + 1 feeds the text in a single call and stays above zero for the empty text.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65}, bytes.size() + 1}) {
      EXPECT_EQ(md5_hex(bytes, piece), expected) << size << " in pieces of " << piece;
    }
  }
}

TEST(Md5, MatchesTheCryptoLibraryOnSeveralMegabytes) {
  const std::string bytes = random_bytes((std::size_t{5} << 20) + 37, 7);
  const std::string expected = library_md5_hex(bytes);
  EXPECT_EQ(md5_hex(bytes, bytes.size()), expected);
  // Each piece is 3 bytes longer than a whole number of blocks, so the later ones start off a
  // block edge and must join the bytes left over from before.
  EXPECT_EQ(md5_hex(bytes, (std::size_t{1} << 20) + 3), expected);
}

}  // namespace
}  // namespace lumdra
