/*
 * Converts between bytes and hex digits by handling each byte as two four-bit halves that index a
 * digit table; random text draws one such half per digit, so odd lengths work too.
 */
#include "base/hex.hpp"

#include <random>

namespace lumdra {

namespace {
constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";
}  // namespace

std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    // Where char is signed, shifting 0xFF directly would give a negative index instead of 15.
    const auto b = static_cast<unsigned char>(ch);
    out += kLower[b >> 4];
    out += kLower[b & 0x0F];
  }
  return out;
}

void append_percent_escape(std::string& out, unsigned char byte) {
  out += '%';
  out += kUpper[byte >> 4];
  out += kUpper[byte & 0x0F];
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string random_hex(std::size_t digits) {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> nibble(0, 15);
  std::string s;
  s.reserve(digits);
  for (std::size_t i = 0; i < digits; ++i) s.push_back(kLower[nibble(rd)]);
  return s;
}

}  // namespace lumdra
