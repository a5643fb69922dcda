/*
 * Carries out one page request from start to finish on the calling thread. send_http_request
 * registers an abort flag, cleans the headers, fills in the transfer, runs it through perform and
 * turns the outcome into a record whose body is text or Base64. Cancelling crosses threads through
 * that shared atomic flag: an abort takes it out of the registry and sets it, and the transfer
 * polls it through a hook. Connections come from a process-wide shelf and are borrowed for the
 * length of the call.
 */
#include "http/http_backend.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/log_line.hpp"
#include "base/utf8.hpp"
#include "http/charset.hpp"
#include "http/connection_shelf.hpp"
#include "http/endpoints.hpp"

namespace lumdra::http {
namespace {

constexpr std::string_view kCancelled = "请求已被取消";


// The value as text when every byte is TAB or visible ASCII.
std::optional<std::string_view> visible_text(std::string_view value) {
  for (const char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return value;
}

// The first `limit` bytes of UTF-8 `text`, cut back to a character boundary.
std::string_view prefix_bytes(std::string_view text, std::size_t limit) {
  return text.substr(0, utf8::boundary_before(text, limit));
}

// Searches the whole URL, so a domain that appears in the path or query counts too. The answer
// selects the cookie rules and the default timeout.
bool names_special_host(std::string_view url) {
  for (const std::string& domain : service_domains()) {
    // find("") matches at position 0, so without this check an empty domain would make every URL
    // special.
    if (!domain.empty() && url.find(domain) != std::string_view::npos) return true;
  }
  return false;
}

HttpResponseRecord read_head(const Response& head) {
  HttpResponseRecord record;
  record.status = static_cast<std::uint16_t>(head.status);
  for (const auto& [name, value] : head.headers) {
    const auto text = visible_text(value);
    std::string key = ascii::to_lower(name);
    // Set-Cookie values are gathered apart because the header list keeps one value for a name:
    // with two of them, both land in set_cookies and the second alone stays under "set-cookie". A
    // value with other bytes is left out here but still reads "" in the list.
    if (key == "set-cookie" && text) record.set_cookies.emplace_back(*text);
    std::string shown(text.value_or(""));
    auto it = std::find_if(record.headers.begin(), record.headers.end(),
                           [&](const auto& entry) { return entry.first == key; });
    if (it == record.headers.end()) {
      record.headers.emplace_back(std::move(key), std::move(shown));
    } else {
      // The last value wins even when it is unreadable, so a later "" replaces an earlier good
      // value, while the entry keeps its first position.
      it->second = std::move(shown);
    }
  }
  return record;
}

// Expects a record from read_head, whose names are already lower case, so a plain comparison is
// enough. A missing header reads as "".
std::string content_type_of(const HttpResponseRecord& record) {
  for (const auto& [name, value] : record.headers) {
    if (name == "content-type") return value;
  }
  return {};
}

// The page's requests keep their connections: calls one after another to
// one host (a drive's signing call per uploaded part) reuse one instead of
// connecting (and shaking hands) each time. Never destroyed, like the object
// store's.
ConnectionShelf& page_shelf() {
  static auto* shelf = new ConnectionShelf;
  return *shelf;
}

}  // namespace

void to_json(Json& j, const HttpResponseRecord& record) {
  Json headers = Json::object();
  for (const auto& [name, value] : record.headers) headers[name] = value;
  j = Json{{"status", record.status},
           {"headers", std::move(headers)},
           {"body", record.body},
           {"set_cookies", record.set_cookies}};
}

bool RequestAbortRegistry::abort(std::string_view id) {
  // Taking the entry out means a second abort under the same id finds nothing, unless a newer
  // request has registered. The flag is shared, so setting it is harmless when the request has
  // just finished.
  std::optional<Flag> flag = take(id);
  if (!flag) return false;
  (*flag)->store(true);
  return true;
}

RequestAbortRegistry& RequestAbortRegistry::shared() {
  static RequestAbortRegistry registry;
  return registry;
}

bool http_debug_from_environment() {
  const char* value = std::getenv("LUMDRA_HTTP_DEBUG");
  if (!value) return false;
  return ascii::to_lower(value) == "true" || std::string_view(value) == "1";
}

Result<HttpResponseRecord> send_http_request(const HttpRequest& request, bool preserve_raw_cookie,
                                             const HttpBackendOptions& options) {
  // Registration comes before any checking, so the request can be aborted from its first step on.
  // An absent or empty id leaves the flag null, and cancelled() then stays false.
  RequestAbortRegistry& registry = options.registry ? *options.registry : RequestAbortRegistry::shared();
  const bool cancellable = request.abort_signal && !request.abort_signal->empty();
  RequestAbortRegistry::Flag flag = cancellable ? std::make_shared<std::atomic<bool>>(false) : nullptr;
  // Lives until the function returns, so every early return below also gives up the id.
  runtime::CancelRegistration<RequestAbortRegistry::Flag> registered(
      registry, cancellable ? &*request.abort_signal : nullptr, flag);
  // A request that reuses an id displaces the earlier one; setting that one's flag makes it end as
  // cancelled.
  if (auto& earlier = registered.replaced()) (*earlier)->store(true);
  const auto cancelled = [&] { return flag && flag->load(); };

  const bool special_host = names_special_host(request.url);
  const bool debug = options.debug.value_or(http_debug_from_environment());
  DebugPrint print;
  // With debugging off the printer stays empty, and both say() and the header rules then skip
  // their output.
  if (debug) print = options.print ? options.print : DebugPrint([](const std::string& line) { log_line(line); });
  const auto say = [&](const std::string& line) {
    if (print) print(line);
  };

  const std::string& method = request.method;
  // The comparison is case-sensitive, so "get" is refused. It runs before the headers and body are
  // looked at, which makes it the first error reported.
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
    return fail("Unsupported HTTP method");
  }
  auto headers = apply_header_rules(request.headers, {preserve_raw_cookie, special_host}, print);
  if (!headers) return std::move(headers).take_error();

  Request call;
  call.method = method;
  call.url = request.url;
  call.headers = std::move(headers).value();
  if (request.body && request.body_base64) {
    // A Base64-tagged body carries bytes that text cannot (pictures, files).
    auto bytes = base64::decode(*request.body);
    if (!bytes) return fail("请求体不是有效的 Base64: " + bytes.error());
    call.body = std::move(bytes).value();
  } else {
    call.body = request.body;
  }
  // A timeout of 0 counts as absent: a special host then gets the option's limit, 30 s by default,
  // and any other host keeps what Request starts with.
  if (request.timeout && *request.timeout > 0) {
    call.timeout = std::chrono::milliseconds(*request.timeout);
  } else if (special_host) {
    call.timeout = options.special_host_timeout;
  }
  call.max_redirects = 10;
  call.decode_content = true;
  // Declared ahead of perform because call.pool points into it; it has to outlive the transfer.
  BorrowedPool pool(page_shelf());
  call.pool = pool.get();

  bool head_seen = false;
  bool image = false;
  Hooks hooks;
  if (flag) hooks.should_abort = cancelled;
  // The two variables set here matter only when the transfer fails: they tell whether the error
  // came before the head, while reading an image, or while reading another body.
  hooks.on_head = [&](const Response& head) {
    head_seen = true;
    image = ascii::to_lower(content_type_of(read_head(head))).starts_with("image/");
    return true;
  };
  const Outcome outcome = perform(call, hooks);
  // Checked ahead of success, so an abort that arrives after the last byte still gives the
  // cancelled error and the finished response is dropped.
  if (cancelled() || (!outcome.ok() && outcome.failure.kind == Failure::aborted)) {
    return fail(std::string(kCancelled));
  }
  if (!outcome.ok()) {
    const std::string& cause = outcome.failure.message;
    if (!head_seen) return step_failed("请求", cause);
    return step_failed(image ? "读取图片响应" : "读取响应体", cause);
  }

  const Response& response = *outcome.response;
  HttpResponseRecord record = read_head(response);
  const std::string content_type = content_type_of(record);
  if (ascii::to_lower(content_type).starts_with("image/")) {
    // Image bytes are not text, and the record's body has to fit in JSON. The length logged below
    // is that of the Base64 text, so 3 image bytes count as 4.
    record.body = base64::encode(response.body);
    say("HTTP 响应状态码: " + std::to_string(record.status) + "\n");
    say("图片已转换为 base64，长度: " + std::to_string(record.body.size()) + "\n");
  } else {
    const std::string label = charset_parameter(content_type).value_or("utf-8");
    record.body = decode_text(response.body, label);
    say("HTTP 响应状态码: " + std::to_string(record.status) + "\n");
    say("响应体长度: " + std::to_string(record.body.size()) + "\n");
    // Bodies may carry tokens: the preview shows only its first characters.
    say("响应体预览: " + mask_secret(prefix_bytes(record.body, 200)) + "\n");
  }
  return record;
}

Result<HttpResponseRecord> http_request(const HttpRequest& request,
                                        const std::optional<bool>& preserveRawCookie) {
  return send_http_request(request, preserveRawCookie.value_or(false));
}

// The result is dropped: an id that is unknown or already finished is no error for the page.
void http_abort(const std::string& requestId) { RequestAbortRegistry::shared().abort(requestId); }

}  // namespace lumdra::http
