/*
 * Checks a routine that reads a stream through a callback and gives its MD5 and SHA-1 together, by
 * comparing both with OpenSSL's one-shot digests of the same bytes. A generated pattern is served
 * by a reader that can hand out short pieces, so stream lengths and read sizes meet the chunk and
 * ring edges in different ways. Two more tests cover a reader that returns -1 and one that throws.
 */
#include "base/digests.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/hex.hpp"

namespace lumdra {
namespace {

std::string one_shot_hex(const EVP_MD* md, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The ASSERT macros return without a value on failure, so a helper that returns a string has to
  // use EXPECT.
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr), 1);
  return hex_lower(digest, size);
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // i * 131 alone would repeat every 256 bytes, which is four 64-byte chunks. Adding i / 7 shifts
  // each repeat, so a swapped or doubled chunk changes the digest.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

// A stream over `bytes` that hands out at most `step` bytes a call.
ReadInto reader_of(const std::string& bytes, std::size_t step, std::size_t* position) {
  // The lambda holds a reference to the text and the caller's position pointer, so both must
  // outlive the reader.
  return [&bytes, step, position](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
    // At the end of the text the last term is 0, and a return of 0 ends the stream. 65 bytes at a
    // step of 64 come out as 64, 1, 0.
    const std::size_t n = std::min({capacity, step, bytes.size() - *position});
    std::copy_n(bytes.data() + *position, n, buffer);
    *position += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

TEST(TwoThreadDigests, MatchOneShotDigestsAcrossChunkAndRingBoundaries) {
  // A 64-byte chunk (one digest block) and three slots: sizes around a
  // chunk, around the whole ring and past several turns of it, read whole
  // or in short pieces.
  const std::size_t chunk = 64, slots = 3;
  // The ring holds 3 * 64 = 192 bytes, hence 191, 192 and 193. 5000 bytes are 78 full chunks and 8
  // bytes more, about 26 turns of the ring.
  const struct {
    std::size_t size;
    std::size_t step;
  } cases[] = {{0, 64}, {1, 64}, {63, 64}, {64, 64}, {65, 64}, {191, 64}, {192, 64}, {193, 64},
               {5000, 64}, {5000, 17}, {5000, 1}};
  for (const auto& c : cases) {
    const std::string bytes = pattern(c.size);
    std::size_t position = 0;
    const auto hashes = md5_sha1_two_threads(reader_of(bytes, c.step, &position), chunk, slots);
    ASSERT_TRUE(hashes.has_value()) << c.size;
    EXPECT_EQ(position, c.size);
    EXPECT_EQ(hashes->md5, one_shot_hex(EVP_md5(), bytes)) << c.size << "/" << c.step;
    EXPECT_EQ(hashes->sha1, one_shot_hex(EVP_sha1(), bytes)) << c.size << "/" << c.step;
  }
  std::size_t position = 0;
  const std::string empty;
  const auto none = md5_sha1_two_threads(reader_of(empty, 1, &position));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->md5, "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(none->sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(TwoThreadDigests, AFailedReadGivesNothingAndStopsReading) {
  for (int fail_at : {0, 1, 10}) {
    int calls = 0;
    const auto hashes = md5_sha1_two_threads(
        [&](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
          // The count is compared before it goes up, so failing at 0 refuses the very first read
          // and leaves calls at 1. One more read after the failure would break the equality below.
          // Failing at 10 lets ten chunks through two slots first.
          if (calls++ == fail_at) return -1;
          std::fill_n(buffer, capacity, 'x');
          return static_cast<std::ptrdiff_t>(capacity);
        },
        8, 2);
    EXPECT_FALSE(hashes.has_value()) << fail_at;
    EXPECT_EQ(calls, fail_at + 1);
  }
}

TEST(TwoThreadDigests, AReaderThatThrowsIsPassedOnAfterTheThreadsEnd) {
  int calls = 0;
  const ReadInto read = [&](char*, std::size_t capacity) -> std::ptrdiff_t {
    if (++calls == 3) throw std::runtime_error("disk gone");
    return static_cast<std::ptrdiff_t>(capacity);
  };
  // The exception has to surface on the calling thread with its own type; one that escaped from
  // another thread's function would end the process.
  EXPECT_THROW(md5_sha1_two_threads(read, 16, 2), std::runtime_error);
}

}  // namespace
}  // namespace lumdra
