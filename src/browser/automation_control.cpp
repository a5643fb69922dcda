/*
 * Keeps one process-wide atomic cancel flag and turns progress lines into sink events or log
 * lines. Cancelling interrupts nothing by itself: running steps poll the flag and give up at their
 * next check. The flag stays set until it is reset, so a run that starts without a reset ends at
 * its first check.
 */
#include "browser/automation_control.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/json.hpp"
#include "base/log_line.hpp"
#include "browser/devtools_http.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::browser {

namespace {

std::atomic<bool> g_automation_cancel{false};

}  // namespace

bool automation_cancelled() { return g_automation_cancel.load(); }
void request_automation_cancel() { g_automation_cancel.exchange(true); }
void reset_automation_cancel() { g_automation_cancel.exchange(false); }

CdpResult<void> check_automation_cancel() {
  if (automation_cancelled()) return CdpError::cancelled();
  return {};
}

void browser_automation_cancel() { g_automation_cancel.exchange(true); }

// The flag goes up before the tab is closed, so a step that fails because its tab vanished already
// sees the flag and can report a stop instead of an error.
void browser_automation_stop() {
  g_automation_cancel.exchange(true);
  close_active_tab();
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  auto secs = ns / 1'000'000'000;
  auto frac = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. Borrowing
  // one second fixes it: -0.25 s becomes second -1 plus 750,000,000 ns.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char head[32];
  std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = head;
  if (frac != 0) {
    char digits[16];
    // Picks the shortest form that loses nothing: 120,000,000 ns gives ".120", while 120,500,000
    // ns gives ".120500".
    if (frac % 1'000'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%03lld", static_cast<long long>(frac / 1'000'000));
    } else if (frac % 1'000 == 0) {
      std::snprintf(digits, sizeof digits, ".%06lld", static_cast<long long>(frac / 1'000));
    } else {
      std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(frac));
    }
    out += digits;
  }
  return out + "+00:00";
}

void emit_automation_log(runtime::EventSink* sink, const std::string& level, const std::string& message) {
  if (sink == nullptr) {
    log_line(level, message);
    return;
  }
  Json payload;
  payload["level"] = level;
  payload["message"] = message;
  payload["timestamp"] = rfc3339_utc(std::chrono::system_clock::now());
  try {
    sink->emit("twitter-log", payload);
  } catch (...) {
    // A failed emission is dropped.
  }
}

}  // namespace lumdra::browser
