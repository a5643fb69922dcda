/*
 * Converts names between raw bytes and a reversible text form. Going out, the input is split at
 * its invalid sequences, and the valid stretches between them are searched for text that could
 * pass for a mark. Coming back, marks are decoded and the result is encoded again as the final
 * check.
 */
#include "base/marked_text.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace lumdra::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_mark(std::string& out, std::string_view bytes) {
  out.append(kReplacement);
  out += '[';
  out += hex_lower(bytes);
  out += ']';
}

// Valid UTF-8, each U+FFFD that a "[" follows marked as its own bytes.
void append_valid(std::string& out, std::string_view valid) {
  for (;;) {
    const std::size_t at = valid.find(kReplacement);
    if (at == std::string_view::npos) break;
    const std::size_t after = at + kReplacement.size();
    // A U+FFFD at the end of a stretch needs no mark: what follows is either the end of the name
    // or a mark, which starts with U+FFFD and not "[".
    if (after < valid.size() && valid[after] == '[') {
      out.append(valid.substr(0, at));
      append_mark(out, kReplacement);
    } else {
      out.append(valid.substr(0, after));
    }
    valid.remove_prefix(after);
  }
  out.append(valid);
}

}  // namespace

std::string to_marked(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto error = validate(bytes);
    if (!error) {
      append_valid(out, bytes);
      break;
    }
    append_valid(out, bytes.substr(0, error->valid_up_to));
    bytes.remove_prefix(error->valid_up_to);
    // Without an error length, the whole remainder goes into one mark and the loop ends.
    const std::size_t bad = error->error_len.value_or(bytes.size());
    append_mark(out, bytes.substr(0, bad));
    bytes.remove_prefix(bad);
  }
  return out;
}

std::optional<std::string> from_marked(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    const std::size_t at = rest.find(kReplacement);
    if (at == std::string_view::npos) break;
    const std::size_t after = at + kReplacement.size();
    if (after >= rest.size() || rest[after] != '[') {
      // A U+FFFD no mark follows stands for itself.
      out.append(rest.substr(0, after));
      rest.remove_prefix(after);
      continue;
    }
    out.append(rest.substr(0, at));
    const std::size_t close = rest.find(']', after);
    if (close == std::string_view::npos) return std::nullopt;
    // `after` is the offset of "[", so for "[ff]" this takes the two digits between the brackets,
    // which decode to 15 * 16 + 15 = 255.
    const std::string_view digits = rest.substr(after + 1, close - after - 1);
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const int high = hex_digit_value(digits[i]), low = hex_digit_value(digits[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
    }
    // Decoded bytes are not scanned again: after a mark of efbfbd, a following "[" is copied as
    // plain text.
    rest.remove_prefix(close + 1);
  }
  out.append(rest);
  // Only the one marked form of the bytes reads back: upper-case digits,
  // valid bytes in a mark or a mark split in two name nothing.
  if (to_marked(out) != text) return std::nullopt;
  return out;
}

}  // namespace lumdra::utf8
