// A text parameter of which only the first characters count.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace lumdra::ipc {

// The first N characters of a text (utf8::first_chars). As a command
// parameter its reader (command_args.hpp) decodes the JSON string only that
// far and checks the rest without keeping it, so a text of any length costs
// what is kept.
template <std::size_t N>
struct TextPrefix {
  static constexpr std::size_t kMaxChars = N;

  TextPrefix() = default;
  // The first N characters of `whole`; a text converts to its prefix.
  TextPrefix(std::string_view whole) : text(utf8::first_chars(whole, N)) {}
  TextPrefix(const std::string& whole) : TextPrefix(std::string_view(whole)) {}
  TextPrefix(const char* whole) : TextPrefix(std::string_view(whole)) {}

  std::string text;
};

}  // namespace lumdra::ipc
