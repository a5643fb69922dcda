// The one libcurl wrapper of every native HTTP client: one easy handle per
// call, headers in the caller's order, no cookie engine, no connection kept
// after the call unless it names a pool. Bodies are either collected or
// streamed to a sink.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumdra::http {

struct Header {
  std::string name;
  std::string value;
};

// True when `name` is an RFC 9110 token (non-empty, tchar only).
bool valid_header_name(std::string_view name);

// Connections and buffers kept between the calls that name it (none: each
// call closes its connection). One call at a time: a pool belongs to one
// thread.
class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  void* multi() const { return multi_; }  // the CURLM of the calls
  void* easy() const { return easy_; }    // the CURL of the calls, reset before each

 private:
  void* multi_ = nullptr;
  void* easy_ = nullptr;
};

// A body read while it is sent, so it is never held whole. `read` fills at
// most `size` bytes of `out` from byte `at` of the body and returns how many
// it wrote (0 only past the end); an error text ends the transfer with
// Failure::source_failed and that text. Called on the calling thread; a
// resend after a redirect reads again from 0.
struct BodySource {
  std::uint64_t size = 0;
  std::function<Result<std::size_t>(std::uint64_t at, char* out, std::size_t size)> read;
};

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> file_name;  // no filename parameter when empty
  std::string content_type;  // "" = no Content-Type header for the part
  std::string data;          // the content, unless `source` is set
  std::optional<BodySource> source;
};

struct Request {
  std::string method = "GET";  // any token; "HEAD" asks for no body
  std::string url;
  // Sent in this order. A name equal (ignoring case) to one of curl's own
  // default headers (Accept) replaces it; "Expect" is always suppressed and
  // "Content-Length" is left out (the body's own length is sent). A value
  // must pass valid_header_value (header_rules.hpp): no control byte but TAB.
  std::vector<Header> headers;
  std::optional<std::string> body;
  // A streamed body in place of `body`; curl sends its exact size.
  std::optional<BodySource> body_source;
  // A multipart/form-data body (curl writes the boundary and the request's
  // Content-Type); used when neither `body` nor `body_source` is set.
  std::vector<FormPart> form;
  std::chrono::milliseconds timeout{0};  // whole transfer; 0 = none
  std::chrono::milliseconds connect_timeout{0};  // 0 = curl's default
  int max_redirects = 10;  // 0 = do not follow
  // Advertise the encodings curl can decode and decode them; when false,
  // nothing is advertised and the body arrives as sent.
  bool decode_content = true;
  bool http1_only = false;
  // PEM file of the trust anchors to verify the server with, in place of the
  // system store; "" = the system store.
  std::string ca_file;
  std::size_t receive_buffer = 0;  // curl's receive buffer in bytes; 0 = its default
  // "http://host:port" of a proxy for every scheme and every host (no
  // bypass list, the environment's included); "" = curl's default.
  std::string proxy;
  // Never through a proxy, whatever `proxy` and the environment
  // (http_proxy, all_proxy…) say: for peers on this machine.
  bool no_proxy = false;
  ConnectionPool* pool = nullptr;  // keep the connection for the pool's next call
};

struct Response {
  int status = 0;
  std::string reason;  // standard reason phrase of `status`, "" when none
  // Headers of the final response in arrival order, bytes as received.
  std::vector<Header> headers;
  std::string body;  // empty when a sink took the body
  std::string effective_url;
};

enum class Failure {
  invalid_request,  // method, header name or header value refused before sending
  bad_url,
  connect,
  timeout,
  aborted,  // the abort check asked to stop
  stopped,  // the body sink asked to stop
  sink_failed,  // the sink reported an error (its text is the message)
  source_failed,  // a body source reported an error (its text is the message)
  other,
};

struct FailureInfo {
  Failure kind = Failure::other;
  std::string message;
};

struct Outcome {
  std::optional<Response> response;  // set on success
  FailureInfo failure;               // meaningful when `response` is empty
  bool ok() const { return response.has_value(); }
};

struct Hooks {
  // Polled while the transfer runs (at least every 100 ms); true ends it
  // with Failure::aborted, as does the process quitting (runtime::quitting).
  std::function<bool()> should_abort;
  // Called once the final response's head has arrived, before any body
  // byte; returning false stops with Failure::stopped. A redirect that is
  // followed never reaches it, nor one refused for passing max_redirects
  // (that request fails as Failure::other).
  std::function<bool(const Response& head)> on_head;
  // Receives the body as it arrives instead of collecting it. An error
  // result ends the transfer with Failure::sink_failed and that text;
  // false (no error) ends it with Failure::stopped.
  std::function<Result<bool>(std::string_view chunk)> on_body;
};

// Performs one request on a fresh handle. Never throws for transport faults.
Outcome perform(const Request& request, const Hooks& hooks = {});

// A PEM file of trust anchors for every request that names none itself
// (replacing the system store for them). Only the test tool sets it, from
// LUMDRA_CA_FILE; "" restores the system store.
void set_fallback_ca_file(std::string path);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);
// The standard reason phrase, or "" when the code has none.
std::string_view reason_phrase(int status);

// Case-insensitive lookup of the last header of that name.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

}  // namespace lumdra::http
