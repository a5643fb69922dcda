// Hexadecimal digits: bytes as text, "%XX" escapes, random names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumdra {

// Two lower-case digits per byte ("00ff7a").
std::string hex_lower(std::string_view bytes);
inline std::string hex_lower(const unsigned char* data, std::size_t size) {
  return hex_lower(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Appends "%XX" for the byte, upper-case digits (percent-encoding).
void append_percent_escape(std::string& out, unsigned char byte);

// The value of one hex digit (either case); -1 for any other character.
int hex_digit_value(char c);

// `digits` lower-case hex digits from the system's random source.
std::string random_hex(std::size_t digits);

}  // namespace lumdra
