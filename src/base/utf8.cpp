/*
 * Checks, repairs, cuts and builds UTF-8. Validation and lossy repair walk the input with the same
 * single-sequence check: one stops at the first error, the other writes a replacement and steps
 * past it. Taking leading characters and lower-casing decode through ICU, while the functions that
 * work backwards only look for continuation bytes. The cutting functions return views into the
 * caller's text, which must outlive them.
 */
#include "base/utf8.hpp"

#include <cstdint>

#include <unicode/uchar.h>

namespace lumdra::utf8 {

std::string Utf8Error::text() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

namespace {

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Checks the sequence starting at `at`; returns its length, or the error.
// The rules follow the Unicode "maximal subpart" practice: the error length
// counts the bytes that could still have begun a valid sequence.
struct Step {
  std::size_t len = 0;
  std::optional<Utf8Error> error;
};

Step check_one(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t first = byte(at);
  const auto err = [&](std::optional<std::size_t> len) { return Step{0, Utf8Error{at, len}}; };
  if (first < 0x80) return {1, {}};

  std::size_t width = 0;
  // 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 lie beyond U+10FFFF, so
  // they fall through to an error of length 1, as does a stray continuation byte.
  if (first >= 0xC2 && first <= 0xDF) width = 2;
  else if (first >= 0xE0 && first <= 0xEF) width = 3;
  else if (first >= 0xF0 && first <= 0xF4) width = 4;
  else return err(1);

  if (at + 1 >= s.size()) return err(std::nullopt);
  const std::uint8_t second = byte(at + 1);
  bool second_ok = false;
  switch (width) {
    case 2: second_ok = is_continuation(second); break;
    case 3:
      // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
      // encode a surrogate.
      second_ok = (first == 0xE0)   ? (second >= 0xA0 && second <= 0xBF)
                  : (first == 0xED) ? (second >= 0x80 && second <= 0x9F)
                                    : is_continuation(second);
      break;
    case 4:
      // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
      // pass U+10FFFF.
      second_ok = (first == 0xF0)   ? (second >= 0x90 && second <= 0xBF)
                  : (first == 0xF4) ? (second >= 0x80 && second <= 0x8F)
                                    : is_continuation(second);
      break;
  }
  if (!second_ok) return err(1);
  for (std::size_t k = 2; k < width; ++k) {
    if (at + k >= s.size()) return err(std::nullopt);
    // The k bytes before this one were good and form the error; this byte is read afresh. F0 9F 92
    // 41 gives length 3, and the 'A' survives a repair.
    if (!is_continuation(byte(at + k))) return err(k);
  }
  return {width, {}};
}

}  // namespace

std::optional<Utf8Error> validate(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    Step step = check_one(bytes, at);
    if (step.error) return step.error;
    at += step.len;
  }
  return std::nullopt;
}

std::string to_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    Step step = check_one(bytes, at);
    if (!step.error) {
      out.append(bytes.substr(at, step.len));
      at += step.len;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    // An unfinished sequence has no length and reaches the end of the input, so its whole tail
    // becomes one U+FFFD: "ab" E2 82 gives "ab" and a single replacement.
    at += step.error->error_len.value_or(bytes.size() - at);
  }
  return out;
}


// Expects a valid code point; surrogates and values past U+10FFFF are not checked for. U+20AC
// takes the third branch and becomes E2 82 AC.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  for (std::size_t taken = 0; taken < count && i < length; ++taken) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
  }
  return text.substr(0, static_cast<std::size_t>(i));
}

std::string_view last_chars(std::string_view text, std::size_t count) {
  std::size_t i = text.size(), seen = 0;
  // A character has at most four bytes, so this floor only cuts short a walk through stray
  // continuation bytes.
  const std::size_t lowest = text.size() > 4 * count ? text.size() - 4 * count : 0;
  while (i > lowest && seen < count) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++seen;
  }
  return text.substr(i);
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](UChar32 c, std::string_view) {
    append(out, c < 0 ? U'\uFFFD' : static_cast<char32_t>(u_tolower(c)));
  });
  return out;
}

std::size_t boundary_before(std::string_view text, std::size_t at) {
  // This return also keeps the index below in range. For "a€" and at = 3, the loop steps back over
  // two continuation bytes to 1.
  if (at >= text.size()) return text.size();
  while (at > 0 && is_continuation(static_cast<std::uint8_t>(text[at]))) --at;
  return at;
}

}  // namespace lumdra::utf8
