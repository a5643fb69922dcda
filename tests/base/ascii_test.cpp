/*
 * Checks the ASCII character classes, case folding and trimming, and then write_all on real file
 * descriptors. The character tests put the classes side by side, because each accepts a slightly
 * different set. The write test covers one large success and one refused write.
 */
#include "base/ascii.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/write_all.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra {
namespace {

TEST(Ascii, each_white_space_class_holds_its_own_characters) {
  // Character, then whether it is C, HTML, JSON and HTTP optional white space.
  struct Case {
    char c;
    bool c_space, html, json, ows;
  };
  // The last row holds a byte outside ASCII, which is negative where char is signed. It must not
  // fall into any class.
  const Case cases[] = {
      {' ', true, true, true, true},     {'\t', true, true, true, true},   {'\n', true, true, true, false},
      {'\r', true, true, true, false},   {'\f', true, true, false, false}, {'\v', true, false, false, false},
      {'\0', false, false, false, false}, {'a', false, false, false, false}, {'\xA0', false, false, false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ascii::is_space(k.c), k.c_space) << int(k.c);
    EXPECT_EQ(ascii::is_html_space(k.c), k.html) << int(k.c);
    EXPECT_EQ(ascii::is_json_space(k.c), k.json) << int(k.c);
    EXPECT_EQ(ascii::is_ows(k.c), k.ows) << int(k.c);
  }
}

TEST(Ascii, folds_and_trims_only_ascii) {
  // The bytes C3 84 are a capital letter in UTF-8; folding must leave them alone.
  EXPECT_EQ(ascii::to_lower("Content-TYPE \xC3\x84"), "content-type \xC3\x84");
  EXPECT_TRUE(ascii::iequals("Set-Cookie", "set-cookie"));
  EXPECT_FALSE(ascii::iequals("Set-Cookie", "set-cookie "));
  EXPECT_EQ(ascii::trim("\v\f a b \r\n"), "a b");
  // A vertical tab is not HTML white space, so nothing is cut.
  EXPECT_EQ(ascii::trim("\v a \v", ascii::is_html_space), "\v a \v");
  // Trimming stops at the newline, which is not optional white space in HTTP.
  EXPECT_EQ(ascii::trim_ows("\t a\n \t"), "a\n");
  EXPECT_EQ(ascii::trim(" \t "), "");
  for (const char c : std::string("!#$%&'*+-.^_`|~09azAZ")) EXPECT_TRUE(ascii::is_tchar(c)) << c;
  for (const char c : std::string(" \"(),/:;<=>?@[\\]{}\x7f\x80")) EXPECT_FALSE(ascii::is_tchar(c)) << c;
}

TEST(WriteAll, writes_every_byte_or_names_the_failure) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "out.bin").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string data(3 << 20, 'x');
  EXPECT_TRUE(write_all(fd, data).ok());
  ::close(fd);
  EXPECT_EQ(std::filesystem::file_size(path), data.size());

  // Writing to a read-only descriptor fails reliably, without needing a full disk.
  const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  const Result<void> refused = write_all(read_only, "y");
  ::close(read_only);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(std::filesystem::file_size(path), data.size());
}

}  // namespace
}  // namespace lumdra
