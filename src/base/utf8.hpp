// UTF-8 checks and repairs for bytes that come from files, the page or the
// file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/utf8.h>

namespace lumdra::utf8 {

// Where a byte string stops being valid UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; empty when the input ends inside a sequence.
  std::optional<std::size_t> error_len;

  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string text() const;
};

// The first error in `bytes`, or nothing when the whole input is valid UTF-8.
std::optional<Utf8Error> validate(std::string_view bytes);

inline bool is_valid(std::string_view bytes) { return !validate(bytes).has_value(); }

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string to_lossy(std::string_view bytes);

// The first `count` characters of `text`, never cutting a sequence (an
// ill-formed sequence counts as one character).
std::string_view first_chars(std::string_view text, std::size_t count);

// The end of `text` holding its last `count` characters, counted by their
// lead bytes (at most 4 × count bytes).
std::string_view last_chars(std::string_view text, std::size_t count);

// Unicode simple lower case of each character; an ill-formed sequence
// becomes U+FFFD.
std::string lower_case(std::string_view text);

// `at` moved back to the start of the character it falls inside: the longest
// prefix of at most `at` bytes that cuts no sequence ends there. At most
// text.size().
std::size_t boundary_before(std::string_view text, std::size_t at);

// Appends the UTF-8 encoding of one code point.
void append(std::string& out, char32_t c);

// Calls `f(code_point, bytes)` for each character of `text`; an ill-formed
// sequence comes as code point -1 with its bytes.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    f(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

}  // namespace lumdra::utf8
