/*
 * Checks that encoding and strict decoding undo each other and that the decoder names the right
 * fault. Known pairs fix the exact text, the round trips cover each byte value, and the fault
 * table pairs bad inputs with the full message.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumdra::base64 {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesWithPaddingOnOneLine) {
  // The last row needs the s suffix, or the string would end at its NUL byte. Its result contains
  // a slash, which belongs to the standard alphabet and not to the URL-safe one.
  const struct {
    std::string plain;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\x00\x3e\x3f"s, "//4APj8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.plain), c.encoded) << c.encoded;
    Result<std::string> back = decode(c.encoded);
    ASSERT_TRUE(back.ok()) << c.encoded << ": " << back.error();
    EXPECT_EQ(*back, c.plain) << c.encoded;
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Cutting 0, 1 or 2 bytes leaves 256, 255 or 254, which are 1, 0 and 2 modulo 3: each possible
  // tail.
  for (std::size_t cut = 0; cut < 3; ++cut) {
    const std::string bytes = all.substr(cut);
    const std::string text = encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    Result<std::string> back = decode(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, StrictDecodingNamesTheFirstFault) {
  // Messages give the byte as a decimal number and its offset from zero. In QR== the R stands for
  // 17, binary 010001, and its low four bits belong to no byte. They must be zero, as they are in
  // Q, 010000.
  const struct {
    std::string text;
    std::string cause;
  } cases[] = {
      // Missing or wrong padding.
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QUFBQQ", "Invalid padding"},
      // A lone symbol in the last group.
      {"Q", "Invalid input length: 1"},
      {"QUFBQ", "Invalid input length: 5"},
      // "=" anywhere but as canonical trailing padding.
      {"=", "Invalid symbol 61, offset 0."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QQ==A", "Invalid symbol 61, offset 2."},
      {"QQ===", "Invalid symbol 61, offset 2."},
      {"QQ==QQ==", "Invalid symbol 61, offset 2."},
      // Bytes outside the alphabet: white space, URL-safe symbols, non-ASCII.
      {"QU\nFB", "Invalid symbol 10, offset 2."},
      {"QUFB QUFB", "Invalid symbol 32, offset 4."},
      {"QQ-=", "Invalid symbol 45, offset 2."},
      {"QUFB\xff", "Invalid symbol 255, offset 4."},
      // A stray last byte one past whole groups is reported before earlier faults.
      {"QQ==\n", "Invalid symbol 10, offset 4."},
      {"A!AAAAAA\n", "Invalid symbol 10, offset 8."},
      // Non-zero unused bits in the last symbol.
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUF=", "Invalid last symbol 70, offset 2."},
      {"QUFBQR==", "Invalid last symbol 82, offset 5."},
  };
  for (const auto& c : cases) {
    Result<std::string> got = decode(c.text);
    // Stops here on success, because error() is read next.
    ASSERT_FALSE(got.ok()) << "accepted: " << c.text;
    EXPECT_EQ(got.error(), c.cause) << c.text;
  }
}

}  // namespace
}  // namespace lumdra::base64
