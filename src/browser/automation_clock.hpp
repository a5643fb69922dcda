// The time source and the log of browser automation. Every fixed pause and
// deadline of the launcher, the DevTools client and the page and input
// operations goes through a Clock, so tests run them on a manual one; every
// "[Browser Manager]" and "[CDP Client]" line goes through a LogSink.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace lumdra::browser {

using Millis = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() = 0;
  virtual void sleep(Millis duration) = 0;
  // Waits at most `duration` for something that `wait_for` waits on (it
  // blocks up to the time given and answers whether the thing came); answers
  // whether it came. A manual clock polls and moves its time on instead.
  virtual bool wait(Millis duration, const std::function<bool(Millis)>& wait_for) = 0;
};

// The monotonic clock of the machine, with real sleeps.
Clock& system_clock();

// Receives one log line without its line break.
using LogSink = std::function<void(const std::string& line)>;

// Writes each line to standard output with log_line: the automation's own
// lines ("[Browser Manager]", "[CDP Client]", the page operations').
LogSink console_log();
// Writes each line to standard error with log_line: the site publishers'
// step lines.
LogSink stderr_log();

}  // namespace lumdra::browser
