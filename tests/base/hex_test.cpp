/*
 * Checks lower-case hex of bytes, upper-case percent escapes, the values of single hex digits and
 * the shape of random hex names.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumdra {
namespace {

TEST(Hex, bytes_escapes_and_digit_values) {
  // The length is given because the text starts with a NUL, where a plain literal would end.
  EXPECT_EQ(hex_lower(std::string_view("\x00\x0f\x10\x7a\xff", 5)), "000f107aff");
  EXPECT_EQ(hex_lower(""), "");
  std::string escaped;
  for (const unsigned char b : {0x00, 0x20, 0x7e, 0xab, 0xff}) append_percent_escape(escaped, b);
  EXPECT_EQ(escaped, "%00%20%7E%AB%FF");
  // '/' sits just before '0' and 'g' just after 'f', so a range that is one too wide shows.
  const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10},
                                         {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {'\0', -1}};
  for (const auto& [c, value] : digits) EXPECT_EQ(hex_digit_value(c), value) << c;
}

TEST(Hex, random_names_have_the_length_and_digits_asked_for_and_differ) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string name = random_hex(16);
    ASSERT_EQ(name.size(), 16u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    seen.insert(name);
  }
  // Sixteen hex digits are 64 bits, so a repeat among 20 random names is practically impossible.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(random_hex(0), "");
}

}  // namespace
}  // namespace lumdra
