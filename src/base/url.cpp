/*
 * Splits absolute http(s) URLs into parts and escapes text for use in them. The parser cuts from
 * left to right and gives up at the first piece that fails its check. The two encoders share one
 * escape writer and differ in the characters they keep and in their treatment of a space.
 */
#include "base/url.hpp"

#include "base/ascii.hpp"

#include <charconv>

namespace lumdra {

namespace {

bool is_host_char(char c) { return ascii::is_digit(c) || ascii::is_alpha(c) || c == '-' || c == '.'; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Url url;
  // Only letters get the 0x20 bit, so "HTTPS" becomes "https" while other characters stay as they
  // are and fail the comparison below.
  for (char c : text.substr(0, sep)) url.scheme.push_back(ascii::is_alpha(c) ? static_cast<char>(c | 0x20) : c);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

  std::string_view rest = text.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view port_text = authority.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Parsing "80a" stops at the 'a', so the end check refuses it. 65536 fits an unsigned and must
    // be refused before the narrowing cast.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535 ||
        !all_of(port_text, ascii::is_digit)) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty() || !all_of(authority, is_host_char)) return std::nullopt;
  url.host = std::string(authority);
  for (char c : url.path) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return url;
}

namespace {

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void append_escape(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      // A literal '+' goes to the escape branch as "%2B", so it stays distinct from a space.
      out += '+';
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

}  // namespace lumdra
