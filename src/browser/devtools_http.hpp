// The browser's DevTools HTTP endpoint at 127.0.0.1:{port}: the target list
// ("/json"), new tabs ("/json/new?{}"), closing a tab ("/json/close/{}"), and
// `ActiveAutomationTab`, the one remembered tab of the running automation
// that the stop commands close.
//
// Requests are plain HTTP/1.1 over loopback through http/curl_client, never
// through a proxy (the environment's included). Each has a deadline (a
// browser that accepts and never answers ends in "请求超时（{n} 毫秒）") and
// may be ended by a stop check ("已取消"); a reply body over 64 MiB fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

#include "base/result.hpp"
#include "browser/automation_clock.hpp"

namespace lumdra::browser {

struct DevtoolsReply {
  int status = 0;
  std::string reason;  // the standard reason phrase of `status`, "" when none
  std::string body;
};

struct DevtoolsRequestOptions {
  Millis deadline{3000};  // the whole request, connect included
  // Polled while the request waits; true ends it with "已取消". None: the
  // request waits out its deadline.
  std::function<bool()> should_stop;
};

// What a browser-driven step asks: the stop is `AutomationCancelFlag`.
DevtoolsRequestOptions stoppable_request(Millis deadline);

// One request to 127.0.0.1:{port}; the error is the transport's text,
// "请求超时（{n} 毫秒）" or "已取消".
Result<DevtoolsReply> devtools_request(std::uint16_t port, const std::string& method, const std::string& target,
                                       const DevtoolsRequestOptions& options = {});

// The target entries, or "获取 CDP 页面列表失败: {}", "解析 CDP 页面列表失败: {}
// body={}", "获取 CDP 页面列表失败: HTTP {} body={}".
Result<std::vector<Json>> list_tabs(std::uint16_t port, const DevtoolsRequestOptions& options = {});

struct OpenedTab {
  std::string id;
  std::string ws_url;  // webSocketDebuggerUrl
};

struct TabOptions {
  Clock* clock = &system_clock();
  LogSink log = console_log();
  Millis fallback_pause{200};  // before the second list when /json/new gave no JSON
  // Each request's deadline; a set `AutomationCancelFlag` ends it ("已取消").
  Millis request_deadline{3000};
};

// Opens a tab at `url` (PUT /json/new?{percent-encoded url}). A reply that is
// not 2xx JSON falls back to the first new entry of the target list. Fails
// with "创建新标签页失败: {}", "新标签页响应缺少 id: {}", "新标签页响应缺少
// webSocketDebuggerUrl: {}" and the list's failures.
Result<OpenedTab> open_tab(std::uint16_t port, const std::string& url, const TabOptions& options = {});

// Asks the endpoint to close the tab; "关闭标签页失败: {}" when the request
// cannot be made or is not answered 2xx.
Result<void> close_tab(std::uint16_t port, const std::string& tab_id, const DevtoolsRequestOptions& options = {});

struct ActiveTab {
  std::string tab_id;
  std::uint16_t port = 0;
  bool operator==(const ActiveTab&) const = default;
};

// The remembered tab: one per process, replaced by each set.
void set_active_tab(std::string tab_id, std::uint16_t port);
std::optional<ActiveTab> get_active_tab();
void clear_active_tab();

// Closes the remembered tab, if any, and forgets it whatever the outcome
// (a browser that does not answer within `deadline` included). Not ended by
// a stop: the stop commands call it.
void close_active_tab(Millis deadline = Millis(2000));

// "about:blank" -> "about%3Ablank": every byte but ASCII letters, digits and
// "-._~" as %XX.
std::string encode_tab_url(const std::string& url);

}  // namespace lumdra::browser
