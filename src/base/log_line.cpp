#include "base/log_line.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace lumdra {

void log_line(std::string_view line) {
  static std::mutex mutex;
  std::string text(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void log_line(std::string_view tag, std::string_view line) {
  if (tag.empty()) return log_line(line);
  std::string text;
  text.append("[").append(tag).append("] ").append(line);
  log_line(text);
}

}  // namespace lumdra
