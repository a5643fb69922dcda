#include "promotion/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace lumdra::promotion {

namespace {
std::mutex console_mutex;
}

void console_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::lock_guard lock(console_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void tagged_line(std::string_view text) {
  std::string line(kNativeTraceTag);
  line += ' ';
  line += text;
  console_line(line);
}

}  // namespace lumdra::promotion
