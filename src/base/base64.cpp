#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace lumdra::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::uint8_t byte_at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

Error invalid_symbol(std::uint8_t byte, std::size_t offset) {
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{byte_at(bytes, i)} << 16) |
                            (std::uint32_t{byte_at(bytes, i + 1)} << 8) | byte_at(bytes, i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{byte_at(bytes, i)} << 16;
    if (rest == 2) n |= std::uint32_t{byte_at(bytes, i + 1)} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
    out += kPad;
  }
  return out;
}

// Which error wins follows the usual strict decoder: a stray byte at the very
// end of an input one symbol longer than whole groups is reported first (the
// common trailing newline); then the groups before the last are checked in
// order; then the last group's symbols and padding, its length, the padding
// count, and last the unused bits.
Result<std::string> decode(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  if (rem == 1) {
    const std::uint8_t last = byte_at(text, text.size() - 1);
    if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(last, text.size() - 1);
  }
  // The last group, complete or not, is decoded apart: it may hold padding.
  std::size_t body = text.size() - rem;
  if (rem == 0) body = body >= 4 ? body - 4 : 0;

  std::string out;
  out.reserve(body / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t b = byte_at(text, i + k);
      const std::uint8_t v = kTable[b];
      if (v == kInvalid) return invalid_symbol(b, i + k);
      n = (n << 6) | v;
    }
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t k = 0; body + k < text.size(); ++k) {
    const std::uint8_t b = byte_at(text, body + k);
    if (b == kPad) {
      // Padding may only follow at least two symbols of the group.
      if (k < 2) return invalid_symbol(b, body + k);
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(kPad, body + first_pad);
    const std::uint8_t v = kTable[b];
    if (v == kInvalid) return invalid_symbol(b, body + k);
    last_symbol = b;
    morsels[symbols++] = v;
  }
  if (text.empty()) return out;
  if (symbols < 2) return fail("Invalid input length: " + std::to_string(body + symbols));
  if ((symbols + pads) % 4 != 0) return fail("Invalid padding");

  const std::uint32_t n = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                          (std::uint32_t{morsels[2]} << 6) | morsels[3];
  const std::size_t tail_bytes = symbols * 6 / 8;
  // Bits of the group beyond the decoded bytes must be zero.
  const std::uint32_t unused_mask = (std::uint32_t{1} << (24 - tail_bytes * 8)) - 1;
  if ((n & unused_mask) != 0) {
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + symbols - 1) + ".");
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) out += static_cast<char>((n >> (16 - 8 * k)) & 0xFF);
  return out;
}

}  // namespace lumdra::base64
