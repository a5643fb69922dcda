// http_request and http_abort: the page's one way to the drives' web APIs.
// A request is performed natively (no cookie engine; a kept connection is
// reused, see connection_shelf.hpp) and answered with its status, headers,
// decoded body and Set-Cookie values; a request sent with an abort id can be
// cancelled from another thread by that id.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/cancel_registry.hpp"
#include "http/curl_client.hpp"
#include "http/header_rules.hpp"

namespace lumdra::http {

// The `request` argument of http_request.
struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string url;     // absolute, query included
  std::vector<Header> headers;  // in the order the page sent them
  std::optional<std::string> body;  // sent unchanged
  // `body` is standard Base64 of the bytes to send (key "body_encoding":
  // "base64"); the bytes go out exactly, whatever they hold.
  bool body_base64 = false;
  std::optional<std::uint64_t> timeout;  // total milliseconds; 0 or absent: the client's own
  std::optional<std::string> abort_signal;  // id for http_abort; empty: not cancellable
};

struct HttpResponseRecord {
  std::uint16_t status = 0;
  // Lower-case name → value, a repeated name keeping its last value; a value
  // with a byte outside TAB and 0x20–0x7E reads "". First-seen order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // decoded text, or Base64 of an image
  std::vector<std::string> set_cookies;  // visible-ASCII Set-Cookie values, in order
};

// {"status", "headers", "body", "set_cookies"}
void to_json(Json& j, const HttpResponseRecord& record);

// Requests in flight that carry an abort id, each under the flag it polls.
// A request registers itself for as long as it runs (a newer request under
// the same id ends the earlier one as cancelled); only the entry's own
// request removes it.
class RequestAbortRegistry : public runtime::CancelRegistry<std::shared_ptr<std::atomic<bool>>> {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // Takes the entry under `id` and fires it; false when there is none.
  bool abort(std::string_view id);

  // The process-wide registry of http_request and http_abort.
  static RequestAbortRegistry& shared();
};

struct HttpBackendOptions {
  // Total time allowed for requests to the Quark and Baidu service domains
  // when the request names no timeout of its own.
  std::chrono::milliseconds special_host_timeout{30'000};
  std::optional<bool> debug;  // unset: from LUMDRA_HTTP_DEBUG
  DebugPrint print;           // debug lines; unset: log_line
  RequestAbortRegistry* registry = nullptr;  // unset: the shared one
};

// True when LUMDRA_HTTP_DEBUG is "true" in any letter case, or "1".
bool http_debug_from_environment();

// Performs `request` on the calling thread. Every status is an answer; the
// errors are "Unsupported HTTP method", "{name} 的请求头值无效: …",
// "请求体不是有效的 Base64: …", "请求失败: …", "读取图片响应失败: …", "读取响应体失败: …" and
// "请求已被取消" (aborted by id, or its id taken by a newer request).
Result<HttpResponseRecord> send_http_request(const HttpRequest& request, bool preserve_raw_cookie,
                                             const HttpBackendOptions& options = {});

// The commands.
Result<HttpResponseRecord> http_request(const HttpRequest& request,
                                        const std::optional<bool>& preserveRawCookie);
void http_abort(const std::string& requestId);

}  // namespace lumdra::http
