/*
 * Moves a pretended time forward by adding to an offset from a fixed start, and collects log lines
 * for later checks. Hooks are copied under the lock and called after it is released, because they
 * may call back into the clock and std::mutex is not recursive.
 */
#include "fakes/manual_clock.hpp"

#include <algorithm>

namespace lumdra::testing {

browser::SteadyTime ManualClock::now() {
  std::lock_guard lock(m_);
  return start_ + offset_;
}

void ManualClock::sleep(Millis duration) {
  std::function<void(Millis)> hook;
  {
    std::lock_guard lock(m_);
    offset_ += duration;
    sleeps_.push_back(duration);
    hook = on_sleep_;
  }
  if (hook) hook(duration);
}

// With the default limit, a 5000 ms wait gives wait_for up to 2000 real ms. Success leaves the
// time unmoved; otherwise 5000 ms are added, the hook runs, and wait_for gets a last look with a
// limit of 0, since the hook may have brought the thing about.
bool ManualClock::wait(Millis duration, const std::function<bool(Millis)>& wait_for) {
  Millis limit;
  {
    std::lock_guard lock(m_);
    limit = real_wait_;
  }
  if (wait_for(limit)) return true;
  std::function<void(Millis)> hook;
  {
    std::lock_guard lock(m_);
    offset_ += duration;
    hook = on_wait_;
  }
  if (hook) hook(duration);
  return wait_for(Millis(0));
}

void ManualClock::set_real_wait(Millis limit) {
  std::lock_guard lock(m_);
  real_wait_ = limit;
}

void ManualClock::on_sleep(std::function<void(Millis)> hook) {
  std::lock_guard lock(m_);
  on_sleep_ = std::move(hook);
}

void ManualClock::on_wait(std::function<void(Millis)> hook) {
  std::lock_guard lock(m_);
  on_wait_ = std::move(hook);
}

std::vector<browser::Millis> ManualClock::sleeps() const {
  std::lock_guard lock(m_);
  return sleeps_;
}

browser::Millis ManualClock::elapsed() const {
  std::lock_guard lock(m_);
  return offset_;
}

browser::LogSink LogLines::sink() {
  // The sink holds this object by pointer, so the object must outlive it.
  return [this](const std::string& line) {
    std::lock_guard lock(m_);
    lines_.push_back(line);
  };
}

std::vector<std::string> LogLines::lines() const {
  std::lock_guard lock(m_);
  return lines_;
}

bool LogLines::contains(const std::string& text) const { return count(text) > 0; }

int LogLines::count(const std::string& text) const {
  std::lock_guard lock(m_);
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace lumdra::testing
