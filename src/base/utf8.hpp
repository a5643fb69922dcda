// UTF-8 checks and repairs for bytes that come from files, the page or the
// file system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// Appends the UTF-8 encoding of one code point.
void append(std::string& out, char32_t c);

}  // namespace lumdra::utf8
