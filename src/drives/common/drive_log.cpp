/*
 * Joins tag and line into one string, so a single log_line call prints both.
 */
#include "drives/common/drive_log.hpp"

#include <string>

#include "base/log_line.hpp"

namespace lumdra::drives {

void drive_log(std::string_view tag, std::string_view line) {
  std::string text;
  if (!tag.empty()) text.append("[").append(tag).append("] ");
  text.append(line);
  log_line(text);
}

}  // namespace lumdra::drives
