// What a share-page capture needs from outside, and the drive-neutral pieces
// every capture is built of: the browser, tab and DevTools client of one run,
// a page driver whose every pause and failed call ends the run promptly once
// a stop was requested, lenient reply readers and the picture file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

#include "base/result.hpp"
#include "browser/automation_control.hpp"
#include "browser/browser_config.hpp"
#include "browser/browser_launch.hpp"
#include "browser/cdp_client.hpp"
#include "browser/devtools_http.hpp"
#include "browser/page_ops.hpp"

namespace lumdra::browser {

// Commands fill it from their environment; tests point it at a local
// browser and a manual clock.
struct CaptureEnv {
  std::vector<browser::BrowserCandidate> candidates;
  browser::Clock* clock = &browser::system_clock();
  // The captures' progress lines; none: log_line.
  browser::LogSink console;
  browser::BrowserOptions launch;
  browser::CdpOptions cdp;
};

// Thrown by the driver once `AutomationCancelFlag` is seen set; run_capture
// catches it at the capture's top.
struct Cancelled {};

// The frame of every share-page capture: clears `AutomationCancelFlag`, runs
// `capture`, and when a stop ends it (Cancelled) closes the remembered tab
// and gives `on_stop()`, the capture's own answer to a stop.
template <class Capture, class OnStop>
auto run_capture(Capture&& capture, OnStop&& on_stop) -> decltype(capture()) {
  reset_automation_cancel();
  try {
    return capture();
  } catch (const Cancelled&) {
    close_active_tab();
    return on_stop();
  }
}

struct CapturePage {
  std::shared_ptr<browser::CdpClient> client;
  std::uint16_t port = 0;
};

// The configuration (absent: the default one, then completed), a browser
// on its port, a fresh "about:blank" tab remembered for the stop commands,
// and a client connected to it. Fails with "启动浏览器失败: {}",
// "创建自动化标签页失败: {}" or "连接 CDP 失败: {}" (display form); throws
// Cancelled when a stop came after the browser or the tab step or broke
// the connection.
Result<CapturePage> open_capture_page(const std::optional<browser::EdgeConfig>& edge_config, const CaptureEnv& env);

class PageDriver {
 public:
  PageDriver(browser::CdpClient& client, const CaptureEnv& env);

  browser::CdpClient& client() { return client_; }
  // Sleeps on the environment's clock, then throws Cancelled when a stop
  // was requested.
  void pause(browser::Millis duration);
  // Throws Cancelled when a stop was requested.
  void check();
  // The script's value (cdp_evaluate), or the error; a failure while a stop
  // is requested throws Cancelled.
  browser::CdpResult<Json> eval(const std::string& script);
  // The value, or `fallback` ({"ok": false} when not given) when the
  // evaluation failed.
  Json probe(const std::string& script, Json fallback);
  Json probe(const std::string& script);
  // One DevTools command whose result is ignored (a stop still throws).
  void send(std::string_view method, Json params);
  // Polls for the element every 100 ms for up to `timeout` (a stop throws).
  bool wait_for(const std::string& selector, browser::Millis timeout);
  // A PNG shot of the clip: "截图失败: {}" (display form) or
  // "截图 base64 解码失败: {}".
  Result<std::string> shot(const browser::Clip& clip);
  void line(const std::string& text) const;

 private:
  browser::CdpClient& client_;
  const CaptureEnv& env_;
};

// A promise that resolves after two animation frames (not awaited: the
// evaluation only lets the page settle).
extern const char* const kDoubleFrameJs;

// The object that holds `key`: the reply itself, else its "result"."value"
// when that holds it, else the reply itself.
Json unwrap(const Json& reply, std::string_view key);
// Lenient readers of a reply key.
double number_of(const Json& object, std::string_view key, double fallback = 0);
std::int64_t integer_of(const Json& object, std::string_view key, std::int64_t fallback = 0);
std::string text_of(const Json& object, std::string_view key);
bool is_true(const Json& object, std::string_view key);

// Text made safe inside a double-quoted script literal: backslashes doubled,
// double quotes escaped.
std::string script_literal(std::string_view text);
// `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);
// A number as a script writes it: whole numbers without a fraction.
std::string script_number(double value);

// "{} B", "{:.1} KB", "{:.1} MB" of the written file, or "未知".
std::string written_size_text(const std::string& path);
// Writes the bytes (replacing the file); errno's text on failure.
Result<void> write_picture(const std::string& path, std::string_view bytes);

}  // namespace lumdra::browser
