// A Clock for automation tests: sleeps and waits move its time on at once
// and are recorded, so fixed pauses and deadlines cost no real time. A wait
// still blocks up to `real_wait` for a thing that is really coming (a reply
// from a loopback endpoint); set it to 0 where nothing will come.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "browser/automation_clock.hpp"

namespace lumdra::testing {

class ManualClock final : public browser::Clock {
 public:
  using Millis = browser::Millis;

  browser::SteadyTime now() override;
  void sleep(Millis duration) override;
  bool wait(Millis duration, const std::function<bool(Millis)>& wait_for) override;

  void set_real_wait(Millis limit);
  // Called after each sleep / each wait that ran out, with its duration.
  void on_sleep(std::function<void(Millis)> hook);
  void on_wait(std::function<void(Millis)> hook);

  std::vector<Millis> sleeps() const;
  // The time moved on since the clock was made.
  Millis elapsed() const;

 private:
  mutable std::mutex m_;
  browser::SteadyTime start_ = std::chrono::steady_clock::now();
  Millis offset_{0};
  Millis real_wait_{2000};
  std::vector<Millis> sleeps_;
  std::function<void(Millis)> on_sleep_, on_wait_;
};

// Collects log lines; safe from any thread.
class LogLines {
 public:
  browser::LogSink sink();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;
  int count(const std::string& text) const;

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// Points an environment's clock and log sinks (its own, its launch's and its
// DevTools client's) at `clock` and `console`.
template <class Env>
void use_clock_and_log(Env& env, ManualClock& clock, LogLines& console) {
  env.clock = &clock;
  env.console = console.sink();
  env.launch.clock = &clock;
  env.launch.log = console.sink();
  env.cdp.clock = &clock;
  env.cdp.log = console.sink();
}

}  // namespace lumdra::testing
