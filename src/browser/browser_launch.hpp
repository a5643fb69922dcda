// `BrowserManager`: makes sure a browser answers on the configured DevTools
// port and gives the WebSocket URL of one of its pages. A browser that
// answers is reused; otherwise the browser this program started on its own
// automation folder (the remembered process, or the folder's profile lock)
// is ended, the port is given time to free, and a new one is started on that
// folder and polled until it answers. No other browser process is touched.
//
// Lines carry "[Browser Manager]"; every pause goes through the clock and
// every wait checks `AutomationCancelFlag` ("已取消").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "browser/automation_clock.hpp"
#include "browser/browser_config.hpp"
#include "platform/app_folder.hpp"

namespace lumdra::browser {

// The fixed schedule of ensure_browser.
struct LaunchSchedule {
  Millis reuse_pause{500};     // before answering with a reused browser
  int end_attempts = 3;
  Millis end_pause{2000};      // after each attempt to end our browser
  int release_checks = 10;
  Millis release_pause{500};   // between port-release checks
  Millis before_launch{1000};
  // The readiness phase, one budget of after_launch + ready_checks × ready_pause
  // (25 s): each check's request deadline is cut to what is left of it.
  Millis after_launch{5000};
  int ready_checks = 40;
  Millis ready_pause{500};     // between readiness checks
  Millis ready_settle{500};    // after the port became ready
};

struct BrowserOptions {
  Clock* clock = &system_clock();
  LogSink log = console_log();
  LaunchSchedule schedule;
  // Each DevTools request's deadline; a set `AutomationCancelFlag` ends it.
  Millis request_deadline{3000};
  // Where the automation folders are ("<app folder>/chrome-automation").
  platform::EnvLookup env = platform::process_env();
};

// The page WebSocket URL of a browser on config.debug_port, or a failure
// text ("已取消", the validation texts, "启动 Edge 失败: {}", "Edge 启动超时，
// 无法连接到 CDP 端口", "无法连接到 CDP 端口: {}", "解析 CDP 响应失败: {}",
// "没有找到可用的 CDP 页面").
Result<std::string> ensure_browser(const EdgeConfig& config, const BrowserOptions& options = {});

// True when GET /json answers 2xx with a non-empty JSON array.
bool check_debug_port(const EdgeConfig& config, const BrowserOptions& options = {});

// A blank or new-tab page's WebSocket URL, else the first page's.
Result<std::string> get_page_ws_url(const EdgeConfig& config, const BrowserOptions& options = {});

// Starts the browser on its automation folder and returns at once; the
// process is remembered, outlives the call, and its standard error is
// drained to standard error as "[Edge stderr]" lines.
Result<void> launch_browser(const EdgeConfig& config, const BrowserOptions& options = {});

// The dedicated automation folder of the configuration's browser
// ("chrome-automation" or "edge-automation").
std::string automation_folder(const EdgeConfig& config, const platform::EnvLookup& env);

// The launch arguments. The remote origin admitted is only
// http://127.0.0.1:{port}; a hidden window starts headless; as root the
// browser's sandbox cannot run and is switched off.
std::vector<std::string> browser_launch_args(const EdgeConfig& config, const std::string& automation_dir, bool as_root);

// Whether the browser we started on `automation_dir` still runs.
bool own_browser_running(const std::string& automation_dir);
// Ends the browser we started on `automation_dir` (its process group): SIGTERM,
// or SIGKILL when `force`. Nothing else is ever signalled.
void end_own_browser(const std::string& automation_dir, bool force);

}  // namespace lumdra::browser
