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
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace lumdra
