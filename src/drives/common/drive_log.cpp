#include "drives/common/drive_log.hpp"

#include <cstdio>
#include <string>

namespace lumdra::drives {

void drive_log(std::string_view tag, std::string_view line) {
  std::string text;
  if (!tag.empty()) text.append("[").append(tag).append("] ");
  text.append(line).push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace lumdra::drives
