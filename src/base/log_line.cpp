#include "base/log_line.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace lumdra {

void log_line(std::string_view line, LogStream stream) {
  // One lock for both streams: where they share a terminal, lines still
  // arrive whole.
  static std::mutex mutex;
  std::string text(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  FILE* out = stream == LogStream::error ? stderr : stdout;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void log_line(std::string_view tag, std::string_view line, LogStream stream) {
  if (tag.empty()) return log_line(line, stream);
  std::string text;
  text.append("[").append(tag).append("] ").append(line);
  log_line(text, stream);
}

}  // namespace lumdra
