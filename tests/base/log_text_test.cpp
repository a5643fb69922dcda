/*
 * Checks two ways to prepare text for a log: ids are cut to at most 64 bytes of their own text,
 * with control characters shown as "?", and quoted texts have theirs escaped.
 */
#include "base/log_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumdra {
namespace {

TEST(IdForLog, KeepsShortIdsAndCutsLongOnesAtACharacterBoundary) {
  const std::string long_ascii(100'000, 'a');
  // The text is 63 + 6 = 69 bytes. The cut falls back to 63 to keep the character whole, and the
  // note gives the full 69.
  const std::string cjk = std::string(63, 'x') + "下载";  // the 64th byte is inside "下"
  struct Case {
    std::string id, logged;
  } cases[] = {
      {"dl-1700000000-abc", "dl-1700000000-abc"},
      {"", ""},
      {std::string(64, 'a'), std::string(64, 'a')},
      {long_ascii, std::string(64, 'a') + "…(100000 bytes)"},
      {cjk, std::string(63, 'x') + "…(69 bytes)"},
      {"a\nb\x1b[31m", "a?b?[31m"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(id_for_log(c.id), c.logged) << c.id.size();
}

TEST(QuotedEscaped, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text, quoted;
  } cases[] = {
      {"", "\"\""},
      {"标题 🎉", "\"标题 🎉\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u{1}\\u{1f}\\u{7f}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_escaped(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace lumdra
