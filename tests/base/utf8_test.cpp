#include "base/marked_text.hpp"
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumdra::utf8 {
namespace {

// "a中€😀" : 1 + 3 + 3 + 4 bytes.
constexpr std::string_view kMixed = "a\xE4\xB8\xAD\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(Utf8Cuts, FirstCharsTakesWholeCharacters) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view want;
  };
  const Case cases[] = {
      {kMixed, 0, ""},
      {kMixed, 1, "a"},
      {kMixed, 2, "a\xE4\xB8\xAD"},
      {kMixed, 4, kMixed},
      {kMixed, 99, kMixed},
      {"", 3, ""},
      // A sequence cut short by the end of the text is one character.
      {"ab\xE4\xB8", 3, "ab\xE4\xB8"},
      // A stray continuation byte counts as one character.
      {"\x80x", 1, "\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_chars(c.text, c.count), c.want) << "count " << c.count;
  }
}

TEST(Utf8Cuts, BoundaryBeforeNeverSplitsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::size_t want;
  };
  const Case cases[] = {
      {kMixed, 0, 0},
      {kMixed, 1, 1},
      {kMixed, 2, 1},  // inside 中
      {kMixed, 3, 1},
      {kMixed, 4, 4},
      {kMixed, 10, 7},  // inside 😀
      {kMixed, 11, 11},
      {kMixed, 50, 11},
      {"\x80\x80", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boundary_before(c.text, c.at), c.want) << "at " << c.at;
  }
}

TEST(Utf8Repair, MarkedTextNamesTheBytesEachReplacementStandsFor) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain 名", "plain 名"},
      {"bad\xffname", "bad\xEF\xBF\xBD[ff]name"},
      {"bad\xfename", "bad\xEF\xBF\xBD[fe]name"},
      {"\xe4\xb8", "\xEF\xBF\xBD[e4b8]"},              // cut short at the end
      {"\xe4\xb8x", "\xEF\xBF\xBD[e4b8]x"},            // cut short before another character
      {"\xc0\xaf", "\xEF\xBF\xBD[c0]\xEF\xBF\xBD[af]"},  // an overlong form, byte by byte
  };
  for (const auto& [bytes, marked] : cases) {
    EXPECT_EQ(to_marked(bytes), marked) << bytes;
    EXPECT_TRUE(is_valid(to_marked(bytes)));
    EXPECT_EQ(from_marked(marked), bytes) << marked;
  }
}

TEST(Utf8Repair, NoValidNameShowsAsAnotherNamesMarkedForm) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Each name's marked form, and that it reads back to the name alone.
  const std::pair<std::string, std::string> cases[] = {
      {"bad" + fffd + "[ff]name.txt", "bad" + fffd + "[efbfbd][ff]name.txt"},  // looks like a mark: marked itself
      {"bad\xffname.txt", "bad" + fffd + "[ff]name.txt"},
      {"caf" + fffd + ".txt", "caf" + fffd + ".txt"},  // a U+FFFD no "[" follows stays as it is
      {fffd + fffd + "[", fffd + fffd + "[efbfbd]["},
      {"[ff]" + fffd, "[ff]" + fffd},
      {fffd + "\xff", fffd + fffd + "[ff]"},
  };
  for (const auto& [bytes, marked] : cases) {
    EXPECT_EQ(to_marked(bytes), marked) << bytes;
    EXPECT_EQ(from_marked(marked), bytes) << marked;
  }
  EXPECT_NE(to_marked("bad" + fffd + "[ff]name.txt"), to_marked("bad\xffname.txt"));
  // Texts that are no name's marked form read as nothing.
  for (const std::string& text : {fffd + "[FF]", fffd + "[41]", fffd + "[f]", fffd + "[ff", fffd + "[]", fffd + "[zz]",
                                  fffd + "[e4]" + fffd + "[b8]"}) {
    EXPECT_EQ(from_marked(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace lumdra::utf8
