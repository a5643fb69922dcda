// ASCII character classes, case folding and trimming. Bytes outside ASCII
// belong to no class and fold to themselves, so UTF-8 text passes through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumdra::ascii {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A token character of HTTP (RFC 9110): header names, methods, MIME parts.
constexpr bool is_tchar(char c) {
  return is_digit(c) || is_alpha(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Optional white space of HTTP: space and tab.
constexpr bool is_ows(char c) { return c == ' ' || c == '\t'; }
// White space of JSON: space, tab, LF, CR.
constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// ASCII white space of HTML: space, tab, LF, FF, CR.
constexpr bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// The C locale's white space: space, tab, LF, VT, FF, CR.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

// Equal once both are folded to lower case.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// `text` without the leading and trailing characters of class `drop`
// (by default the C locale's white space).
constexpr std::string_view trim(std::string_view text, bool (*drop)(char) = is_space) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view trim_ows(std::string_view text) { return trim(text, is_ows); }

}  // namespace lumdra::ascii
