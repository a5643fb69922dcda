// Wildcard matching of short texts: '*' matches any run of characters
// (none included), '?' exactly one when `question_mark` is set; every other
// character matches itself. Linear in practice: one backtrack point.
#pragma once

#include <string_view>

namespace lumdra {

inline bool wildcard_match(std::string_view pattern, std::string_view text, bool question_mark = true) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] != '*' && (pattern[p] == text[t] || (question_mark && pattern[p] == '?'))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace lumdra
