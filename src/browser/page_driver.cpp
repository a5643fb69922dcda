/*
 * Gives a capture run its page: it opens the tab, runs scripts, waits, takes screenshots and
 * writes the picture to disk. A stop leaves as the exception `Cancelled`, while other failures
 * come back as values, fallbacks or false, so callers can carry on after a failed probe but not
 * after a stop. The free functions read script replies without throwing on a missing key or wrong
 * type, and turn text and numbers into script source.
 */
#include "browser/page_driver.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/log_line.hpp"
#include "base/os_error.hpp"
#include "browser/automation_control.hpp"
#include "browser/automation_tab.hpp"
#include "browser/input_ops.hpp"

namespace lumdra::browser {

// The promise resolves in the second of two nested animation frames, so the frame in which the
// first callback ran has been processed by then.
const char* const kDoubleFrameJs =
    "(function(){return new Promise(function(r){requestAnimationFrame(function(){requestAnimationFrame(function(){r(true);"
    "});});});})()";

Result<CapturePage> open_capture_page(const std::optional<browser::EdgeConfig>& edge_config, const CaptureEnv& env) {
  const browser::EdgeConfig config = browser::browser_config_or_default(edge_config, env.candidates);
  auto opened = browser::open_automation_tab(config, env.launch, env.cdp);
  if (opened) return CapturePage{opened.value().client, opened.value().port};
  // A stop while opening becomes the same exception that `check` throws, so callers handle it in
  // one place.
  if (opened.failure().step == browser::AutomationTabFailure::Step::stopped) throw Cancelled{};
  return fail(opened.failure().text);
}

PageDriver::PageDriver(browser::CdpClient& client, const CaptureEnv& env) : client_(client), env_(env) {}

void PageDriver::check() {
  if (browser::automation_cancelled()) throw Cancelled{};
}

// The stop is looked at after the sleep, so one that arrives during the pause takes effect before
// the next step.
void PageDriver::pause(browser::Millis duration) {
  env_.clock->sleep(duration);
  check();
}

// The stop is checked only on failure: a cancelled command also fails, and this tells it apart
// from an ordinary script error. A value that did arrive is returned even if a stop has been set
// since.
browser::CdpResult<Json> PageDriver::eval(const std::string& script) {
  auto value = browser::cdp_evaluate(client_, script);
  if (!value) check();
  return value;
}

Json PageDriver::probe(const std::string& script, Json fallback) {
  auto value = eval(script);
  return value ? std::move(value.value()) : std::move(fallback);
}

// The default fallback has the form of a failed script reply, so `is_true(reply, "ok")` is false
// for it.
Json PageDriver::probe(const std::string& script) { return probe(script, Json{{"ok", false}}); }

// A failed command is ignored unless a stop is set, so this suits steps the capture can do
// without.
void PageDriver::send(std::string_view method, Json params) {
  if (!client_.send_command(method, std::move(params))) check();
}

bool PageDriver::wait_for(const std::string& selector, browser::Millis timeout) {
  const auto start = env_.clock->now();
  for (;;) {
    if (browser::cdp_element_exists(client_, selector)) return true;
    check();
    // The time is tested after a look at the page, so even a zero timeout gets one. Running out of
    // time is a plain false, not an error.
    if (env_.clock->now() - start > timeout) return false;
    pause(browser::Millis(100));
  }
}

Result<std::string> PageDriver::shot(const browser::Clip& clip) {
  auto data = browser::cdp_screenshot(client_, clip);
  if (!data) {
    // Comes before the error text, so a stop is not reported as a failed screenshot.
    check();
    return fail("截图失败: " + data.error().display());
  }
  auto png = base64::decode(data.value());
  if (!png) return fail("截图 base64 解码失败: " + png.error());
  return std::move(*png);
}

void PageDriver::line(const std::string& text) const {
  if (env_.console) {
    env_.console(text);
  } else {
    log_line(text);
  }
}

Json unwrap(const Json& reply, std::string_view key) {
  // A reply that already has the key is taken as the bare object; otherwise the value is looked
  // for under result.value. If neither fits, the reply comes back unchanged and the readers below
  // give their fallbacks.
  if (reply.is_object() && reply.contains(key)) return reply;
  if (reply.is_object() && reply.contains("result") && reply["result"].is_object() &&
      reply["result"].contains("value")) {
    return reply["result"]["value"];
  }
  return reply;
}

double number_of(const Json& object, std::string_view key, double fallback) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_number()) return fallback;
  return object[key].get<double>();
}

// Only JSON integers count: 3 is read, while 3.0 and "3" give the fallback.
std::int64_t integer_of(const Json& object, std::string_view key, std::int64_t fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const Json& v = object[key];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return fallback;
}

std::string text_of(const Json& object, std::string_view key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}

bool is_true(const Json& object, std::string_view key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// Made for text inside double quotes: a"b becomes a\"b. Other characters, line breaks and single
// quotes included, pass through unchanged.
std::string script_literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string script_number(double value) {
  // Whole numbers below 1e15 fit a long long exactly and are written without a point or exponent,
  // so 3.0 gives "3". Others use 17 digits, which read back as the same double.
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// Units change at 1024 and 1048576 bytes: 1023 gives "1023 B" and 1536 gives "1.5 KB".
std::string written_size_text(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return "未知";
  char buffer[64];
  if (size >= 1024 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(size) / (1024.0 * 1024.0));
  } else if (size >= 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(size) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(size));
  }
  return buffer;
}

Result<void> write_picture(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(os_error_text(errno));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write error such as a full disk may show only here; the
  // stream is therefore tested after the close.
  out.close();
  if (!out) return fail(os_error_text(errno));
  return {};
}

}  // namespace lumdra::browser
