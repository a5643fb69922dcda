#include "browser/devtools_http.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "http/curl_client.hpp"

namespace lumdra::browser {

namespace {

// The most a DevTools reply may hold.
constexpr std::size_t kBodyLimit = 64 * 1024 * 1024;

std::string snippet(const std::string& body) {
  // The first 300 characters, never cutting a UTF-8 sequence.
  return std::string(utf8::first_chars(body, 300));
}

bool success(int status) { return status >= 200 && status <= 299; }

std::mutex& active_mutex() {
  static std::mutex m;
  return m;
}
// Callers hold active_mutex while they use the returned reference.
std::optional<ActiveTab>& active_record() {
  static std::optional<ActiveTab> record;
  return record;
}

}  // namespace

// The flag is read anew on each call of the lambda, so a stop set after the options were made
// still counts.
DevtoolsRequestOptions stoppable_request(Millis deadline) {
  return DevtoolsRequestOptions{deadline, [] { return automation_cancelled(); }};
}

Result<DevtoolsReply> devtools_request(std::uint16_t port, const std::string& method, const std::string& target,
                                       const DevtoolsRequestOptions& options) {
  if (options.should_stop && options.should_stop()) return fail("已取消");
  http::Request request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port) + target;
  if (method == "PUT") request.body = "";  // "Content-Length: 0"
  request.timeout = options.deadline;       // connect, write and read
  request.max_redirects = 0;
  request.decode_content = false;
  request.http1_only = true;
  request.no_proxy = true;
  std::string body;
  http::Hooks hooks;
  // A stop ends a request still waiting for its answer once it has held for
  // one slice, so a reply already on its way (or begun) is still taken.
  constexpr Millis kSlice{50};
  bool answering = false;
  std::optional<std::chrono::steady_clock::time_point> stop_seen;
  // The assignment is also the hook's result, true. From here on should_abort no longer ends the
  // request, and a reply that has begun is read to its end.
  hooks.on_head = [&answering](const http::Response&) { return answering = true; };
  hooks.should_abort = [&]() {
    if (answering || !options.should_stop || !options.should_stop()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!stop_seen) stop_seen = now;
    // A stop first seen at 0 ms lets a check at 30 ms pass and aborts at the first check from 50
    // ms on.
    return now - *stop_seen >= kSlice;
  };
  hooks.on_body = [&body](std::string_view chunk) -> Result<bool> {
    // Checked before the append, so the collected body never exceeds 64 MiB.
    if (body.size() + chunk.size() > kBodyLimit) return fail("body limit exceeded");
    body.append(chunk);
    return true;
  };
  http::Outcome outcome = http::perform(request, hooks);
  if (!outcome.ok()) {
    switch (outcome.failure.kind) {
      case http::Failure::aborted:
        return fail("已取消");
      case http::Failure::timeout:
        return fail("请求超时（" + std::to_string(options.deadline.count()) + " 毫秒）");
      default:
        return fail(outcome.failure.message);
    }
  }
  return DevtoolsReply{outcome.response->status, std::move(outcome.response->reason), std::move(body)};
}

// Elements are returned as they came, without a check that they are objects, so users must test
// each one before reading its members.
Result<std::vector<Json>> list_tabs(std::uint16_t port, const DevtoolsRequestOptions& options) {
  auto reply = devtools_request(port, "GET", "/json", options);
  if (!reply) return fail("获取 CDP 页面列表失败: " + reply.error());
  if (!success(reply->status)) {
    return fail("获取 CDP 页面列表失败: HTTP " + std::to_string(reply->status) + " body=" + snippet(reply->body));
  }
  auto value = Json::parse(reply->body, nullptr, false);
  if (value.is_discarded() || !value.is_array()) {
    const char* why = value.is_discarded() ? "invalid JSON" : "expected a JSON array";
    return fail(std::string("解析 CDP 页面列表失败: ") + why + " body=" + snippet(reply->body));
  }
  return std::vector<Json>(value.begin(), value.end());
}

std::string encode_tab_url(const std::string& url) {
  return percent_encode(url);
}

// Opens a tab by PUT /json/new. A 2xx JSON answer decides the result, and one lacking a needed
// member is a failure. Any other status, or a body that is not JSON, leads to comparing the tab
// list from before with the one after.
Result<OpenedTab> open_tab(std::uint16_t port, const std::string& url, const TabOptions& options) {
  const auto requests = stoppable_request(options.request_deadline);
  std::vector<std::string> before;
  if (auto tabs = list_tabs(port, requests)) {
    for (const auto& tab : *tabs) {
      if (tab.is_object() && tab.contains("id") && tab["id"].is_string()) before.push_back(tab["id"]);
    }
  }
  // A failed first listing is not reported, so a stop that ended it has to be caught here, before
  // a tab is created.
  if (automation_cancelled()) return fail("创建新标签页失败: 已取消");
  auto reply = devtools_request(port, "PUT", "/json/new?" + encode_tab_url(url), requests);
  if (!reply) return fail("创建新标签页失败: " + reply.error());
  if (success(reply->status)) {
    auto value = Json::parse(reply->body, nullptr, false);
    if (!value.is_discarded()) {
      if (!value.is_object() || !value.contains("id") || !value["id"].is_string()) {
        return fail("新标签页响应缺少 id: " + dump_sorted(value));
      }
      if (!value.contains("webSocketDebuggerUrl") || !value["webSocketDebuggerUrl"].is_string()) {
        return fail("新标签页响应缺少 webSocketDebuggerUrl: " + dump_sorted(value));
      }
      return OpenedTab{value["id"], value["webSocketDebuggerUrl"]};
    }
  }
  const auto body = snippet(reply->body);
  options.log("[Browser Automation] /json/new 返回非 JSON，回退到列表 diff。HTTP " + std::to_string(reply->status) +
              " body=" + body + " ");
  // Gives the browser time to show the new tab in its list.
  options.clock->sleep(options.fallback_pause);
  auto after = list_tabs(port, requests);
  if (!after) return fail(after.error());
  for (const auto& tab : *after) {
    if (!tab.is_object() || !tab.contains("id") || !tab["id"].is_string()) continue;
    const std::string id = tab["id"];
    // With A and B listed before and C, A, B after, C is taken as the new tab. An entry without a
    // WebSocket URL is passed over, as nothing could connect to it.
    if (std::find(before.begin(), before.end(), id) != before.end()) continue;
    if (!tab.contains("webSocketDebuggerUrl") || !tab["webSocketDebuggerUrl"].is_string()) continue;
    return OpenedTab{id, tab["webSocketDebuggerUrl"]};
  }
  return fail("创建新标签页失败: /json/new 返回非 JSON 且无法在 /json 列表中定位新 tab。HTTP " +
              std::to_string(reply->status) + " body=" + body);
}

Result<void> close_tab(std::uint16_t port, const std::string& tab_id, const DevtoolsRequestOptions& options) {
  auto reply = devtools_request(port, "GET", "/json/close/" + tab_id, options);
  if (!reply) return fail("关闭标签页失败: " + reply.error());
  if (!success(reply->status)) {
    return fail("关闭标签页失败: HTTP " + std::to_string(reply->status) + " body=" + snippet(reply->body));
  }
  return {};
}

void set_active_tab(std::string tab_id, std::uint16_t port) {
  std::lock_guard lock(active_mutex());
  active_record() = ActiveTab{std::move(tab_id), port};
}

std::optional<ActiveTab> get_active_tab() {
  std::lock_guard lock(active_mutex());
  return active_record();
}

void clear_active_tab() {
  std::lock_guard lock(active_mutex());
  active_record().reset();
}

// Works on a copy of the record, so the mutex is not held during the request. No stop check is
// passed, which lets the tab be closed while the cancel flag is set. The request's result is
// ignored and the record is cleared either way.
void close_active_tab(Millis deadline) {
  const auto tab = get_active_tab();
  if (!tab) return;
  (void)devtools_request(tab->port, "GET", "/json/close/" + tab->tab_id, DevtoolsRequestOptions{deadline, {}});
  clear_active_tab();
}

}  // namespace lumdra::browser
