/*
 * Formats trace lines: the two-argument overload stamps the current local time and hands it to the
 * three-argument one, which only joins the texts.
 */
#include "drives/common/trace_line.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace lumdra::drives {

std::string trace_line(std::string_view time, std::string_view tag, std::string_view message) {
  std::string line;
  line.append("[").append(time).append("][promotion-image][").append(tag).append("] ").append(message);
  return line;
}

std::string trace_line(std::string_view tag, std::string_view message) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[40];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // strftime returns the length without the terminator, 19 for a four-digit year, so the
  // milliseconds overwrite it; 7 ms is padded to ".007".
  std::snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(millis));
  return trace_line(stamp, tag, message);
}

}  // namespace lumdra::drives
