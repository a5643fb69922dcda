/*
 * Binds the Clock interface to real time, through one shared instance without fields, and log
 * sinks to log_line.
 */
#include "browser/automation_clock.hpp"

#include <thread>

#include "base/log_line.hpp"

namespace lumdra::browser {

namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  void sleep(Millis duration) override { std::this_thread::sleep_for(duration); }
  // The callback does the waiting: it gets the full duration, and its answer is returned
  // unchanged.
  bool wait(Millis duration, const std::function<bool(Millis)>& wait_for) override { return wait_for(duration); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

LogSink console_log() {
  return [](const std::string& line) { log_line(line); };
}

LogSink stderr_log() {
  return [](const std::string& line) { log_line(line, LogStream::error); };
}

}  // namespace lumdra::browser
