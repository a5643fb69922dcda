/*
 * Joins tag and text into one string first, so a tagged line reaches log_line in one call.
 */
#include "promotion/console.hpp"

#include <string>

#include "base/log_line.hpp"

namespace lumdra::promotion {

void console_line(std::string_view text) {
  log_line(text);
}

void tagged_line(std::string_view text) {
  std::string line(kNativeTraceTag);
  line += ' ';
  line += text;
  console_line(line);
}

}  // namespace lumdra::promotion
