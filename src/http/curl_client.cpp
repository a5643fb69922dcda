/*
 * Performs one HTTP request with libcurl and turns the result into an Outcome holding either a
 * response or a classified failure. perform validates the request, sets up an easy handle and
 * drives it through a multi handle so that it can stop between waits. Meanwhile curl calls back
 * into this code: read_source and seek_source supply streamed bodies, while on_header_line and
 * on_body_bytes collect the answer. The callbacks cannot return an error text through curl, so
 * they record it in the Transfer, which perform consults before curl's own result code. A
 * ConnectionPool lends its handles to successive calls.
 */
#include "http/curl_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/ascii.hpp"
#include "http/header_rules.hpp"
#include "runtime/runtime.hpp"

namespace lumdra::http {
namespace {

// How long one wait for socket activity may last before the abort check runs again.
constexpr int kPollSliceMs = 20;


void global_init() {
  // Both the pool constructor and perform come through here, possibly from several threads at
  // once; call_once makes the rest wait until curl is ready.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// With `owned` false the unique_ptr only borrows the handle, which lets pooled and one-off calls
// share the same code in perform.
struct EasyDeleter {
  bool owned = true;
  void operator()(CURL* easy) const {
    if (owned) curl_easy_cleanup(easy);
  }
};
struct MultiDeleter {
  bool owned = true;
  void operator()(CURLM* multi) const {
    if (owned) curl_multi_cleanup(multi);
  }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// Where curl is in one streamed body.
struct SourceCursor {
  const BodySource* source = nullptr;
  std::uint64_t at = 0;
  std::optional<std::string>* error = nullptr;  // the transfer's source error
};

// curl's read callback for a whole body or one form part. Returning 0 means the end, which is
// reported only once the announced size is reached; a cursor beyond that size also counts as the
// end.
std::size_t read_source(char* out, std::size_t size, std::size_t count, void* user) {
  auto& c = *static_cast<SourceCursor*>(user);
  const std::uint64_t left = c.source->size - std::min(c.at, c.source->size);
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * count));
  if (want == 0) return 0;
  auto got = c.source->read(c.at, out, want);
  // A source that fails, yields nothing too early or claims more than was asked for aborts the
  // transfer. The reason goes into the Transfer, since curl would report only an abort by
  // callback.
  if (!got.ok() || got.value() == 0 || got.value() > want) {
    *c.error = got.ok() ? std::string("the body ended before its announced size") : got.error();
    return CURL_READFUNC_ABORT;
  }
  c.at += got.value();
  return got.value();
}

// curl rewinds a body when it has to send it again, for instance after a redirect that keeps the
// method. Only absolute offsets are taken, and moving the cursor is enough because each read
// passes its own position to the source.
int seek_source(void* user, curl_off_t offset, int origin) {
  auto& c = *static_cast<SourceCursor*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  c.at = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// State shared with curl's callbacks for one transfer.
struct Transfer {
  const Hooks* hooks = nullptr;
  int max_redirects = 0;

  Response head;             // the head being read, or the last complete one
  bool in_head = false;      // between a status line and its blank line
  bool head_complete = false;
  bool has_location = false;
  bool head_delivered = false;  // on_head ran (or was not needed)

  // Filled only when there is no on_body hook; with one, the response's body stays empty.
  std::string body;
  bool stopped = false;
  std::optional<std::string> sink_error;
  std::optional<std::string> source_error;

  // Runs on_head for the current complete head once; false stops the transfer.
  bool deliver_head() {
    if (head_delivered) return true;
    // Set before the hook runs, so a head is offered once even when the hook refuses it. The
    // refusal itself is remembered in `stopped`.
    head_delivered = true;
    if (!hooks->on_head) return true;
    if (!hooks->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }

  // A head curl may follow, or refuse for too many redirects: it is handed
  // over only once its body arrives or the transfer ends well.
  bool may_redirect() const {
    // With no redirects allowed this is false, and a 3xx head is handed over like any other.
    return max_redirects > 0 && head.status >= 300 && head.status < 400 && has_location;
  }
};

int parse_status(std::string_view line) {
  // "HTTP/1.1 200 OK", "HTTP/2 200"
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  int code = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    code = code * 10 + (rest[digits] - '0');
    ++digits;
  }
  // Takes the first three digits after the first space: "HTTP/1.1 200 OK" gives 200. Fewer digits,
  // as in "HTTP/1.1 20", give 0.
  return digits == 3 ? code : 0;
}

// curl calls this once per header line, the blank one included. Ignored lines must still return
// their full length, as curl treats any other count as an error and ends the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new head: the one before it was interim or a redirect that is being followed.
    t.head = Response{};
    t.head.status = parse_status(line);
    // The phrase comes from the table by status code; the server's own wording is not kept.
    t.head.reason = std::string(reason_phrase(t.head.status));
    t.in_head = true;
    t.head_complete = false;
    t.has_location = false;
    t.head_delivered = false;
    return total;
  }
  if (!t.in_head) return total;  // trailers, or stray lines after a head
  if (line.empty()) {
    t.in_head = false;
    // head_complete stays false, so if nothing follows an interim head, perform reports that no
    // response head was received.
    if (t.head.status >= 100 && t.head.status < 200) return total;  // interim head: skip
    t.head_complete = true;
    // A possible redirect is held back here: if curl follows it, the next status line replaces it
    // and on_head never sees it.
    if (!t.may_redirect() && !t.deliver_head()) return 0;
    return total;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t.head.headers.empty()) {
    // Folded continuation of the previous header's value.
    auto& value = t.head.headers.back().value;
    const auto more = ascii::trim_ows(line);
    if (!more.empty()) {
      if (!value.empty()) value += ' ';
      value.append(more);
    }
    return total;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  std::string name(line.substr(0, colon));
  if (ascii::iequals(name, "location")) t.has_location = true;
  t.head.headers.push_back(Header{std::move(name), std::string(ascii::trim_ows(line.substr(colon + 1)))});
  return total;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  // A head that looked like a redirect but was not followed is the final one.
  if (t.head_complete && !t.deliver_head()) return 0;
  // A hook can end the transfer in two ways: an error becomes sink_failed, and a false value
  // becomes stopped. Returning 0 for a piece that holds bytes makes curl give up.
  if (t.hooks->on_body) {
    auto taken = t.hooks->on_body(std::string_view(data, total));
    if (!taken.ok()) {
      t.sink_error = taken.error();
      return 0;
    }
    if (!taken.value()) {
      t.stopped = true;
      return 0;
    }
    return total;
  }
  t.body.append(data, total);
  return total;
}

// Covers only failures curl itself found. Those caused by the hooks or a body source are sorted
// out in perform before this is asked. TLS errors and too many redirects fall under `other`.
Failure classify(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Failure::bad_url;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Failure::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::timeout;
    case CURLE_ABORTED_BY_CALLBACK:
      return Failure::aborted;
    default:
      return Failure::other;
  }
}

Outcome failed(Failure kind, std::string message) {
  Outcome outcome;
  outcome.failure = FailureInfo{kind, std::move(message)};
  return outcome;
}

std::string header_line(const Header& header) {
  // curl drops "Name:" with nothing after it; "Name;" sends it with an empty value.
  if (header.value.empty()) return header.name + ";";
  return header.name + ": " + header.value;
}

struct FallbackCa {
  std::mutex mutex;
  std::string path;
};
// Built on first use, which C++ makes thread-safe, so the path can be set during static
// initialisation too.
FallbackCa& fallback_ca() {
  static FallbackCa ca;
  return ca;
}
// Returns a copy made under the lock, so a later set_fallback_ca_file cannot change the string a
// transfer is being set up with.
std::string fallback_ca_file() {
  std::lock_guard lock(fallback_ca().mutex);
  return fallback_ca().path;
}

}  // namespace

// Either handle may be null after a failed allocation; perform checks for that, so the constructor
// does not report it.
ConnectionPool::ConnectionPool() {
  global_init();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
}

ConnectionPool::~ConnectionPool() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Also used by perform for the method, which follows the same token grammar as a header name.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return ascii::is_tchar(c); });
}

// Searches from the back, so the last of several headers with one name wins. The pointer leads
// into `headers` and holds only while that vector is unchanged.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (ascii::iequals(it->name, name)) return &it->value;
  }
  return nullptr;
}

// Works in stages: validate, take or create the handles, set the options, run the multi loop, then
// judge the result. Everything curl is given a pointer to, such as the body, the cursors, the
// header list and the Transfer, has to live until the handle is removed from the multi. `request`
// and `hooks` are references, so the caller must keep them alive and unchanged throughout.
Outcome perform(const Request& request, const Hooks& hooks) {
  if (!valid_header_name(request.method)) {
    return failed(Failure::invalid_request, "invalid HTTP method \"" + request.method + "\"");
  }
  bool caller_content_type = false;
  for (const auto& header : request.headers) {
    if (!valid_header_name(header.name)) {
      return failed(Failure::invalid_request, "invalid HTTP header name \"" + header.name + "\"");
    }
    if (!valid_header_value(header.value)) {
      return failed(Failure::invalid_request, "invalid HTTP header value for " + header.name);
    }
    if (ascii::iequals(header.name, "content-type")) caller_content_type = true;
  }

  global_init();
  // A pooled call runs on the pool's handles: the multi's cache keeps the
  // connection, the easy handle its buffers.
  if (request.pool && request.pool->easy()) curl_easy_reset(static_cast<CURL*>(request.pool->easy()));
  std::unique_ptr<CURL, EasyDeleter> easy(
      request.pool ? static_cast<CURL*>(request.pool->easy()) : curl_easy_init(), EasyDeleter{!request.pool});
  std::unique_ptr<CURLM, MultiDeleter> multi(
      request.pool ? static_cast<CURLM*>(request.pool->multi()) : curl_multi_init(), MultiDeleter{!request.pool});
  if (!easy || !multi) return failed(Failure::other, "failed to initialise libcurl");
  CURL* h = easy.get();

  // Zeroed so that an empty first byte later shows that curl wrote no message.
  std::array<char, CURL_ERROR_SIZE> error_text{};
  Transfer t;
  t.hooks = &hooks;
  t.max_redirects = std::max(request.max_redirects, 0);

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  // Keeps curl from using signals for its timeouts, which is not suited to a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) != CURLE_OK) {
    return failed(Failure::bad_url, "invalid URL");
  }
  // Limits both the first URL and redirect targets to HTTP; without this curl would accept
  // whatever other schemes it was built with.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Otherwise the proxy's answer to CONNECT would reach on_header_line and be taken for a response
  // head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A one-off call discards its multi handle, and the connection cache with it, so there is
  // nothing to keep the connection for.
  if (!request.pool) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (request.receive_buffer > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer));

  SourceCursor body_cursor{nullptr, 0, &t.source_error};
  std::vector<SourceCursor> part_cursors;
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // An in-memory body beats a streamed one, and either beats a form. A HEAD request sends none of
  // them.
  const bool has_form = !request.body && !request.body_source && !request.form.empty();
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.body_source && !request.body) {
    body_cursor.source = &*request.body_source;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Announces the length up front; read_source then has to deliver exactly that many bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_source->size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &read_source);
    curl_easy_setopt(h, CURLOPT_READDATA, &body_cursor);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seek_source);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &body_cursor);
    // A custom method changes only the word on the request line; the upload still runs as curl's
    // POST. It is left unset for POST itself, because curl would repeat a custom word on
    // redirected requests.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (has_form) {
    mime.reset(curl_mime_init(h));
    if (!mime) return failed(Failure::other, "out of memory");
    // curl keeps a pointer to each cursor, so the vector must not reallocate while parts are
    // added. Reserving one slot per part guarantees that.
    part_cursors.reserve(request.form.size());
    for (const auto& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK) return failed(Failure::other, "out of memory");
      if (part.file_name && curl_mime_filename(p, part.file_name->c_str()) != CURLE_OK) {
        return failed(Failure::other, "out of memory");
      }
      if (!part.content_type.empty() && curl_mime_type(p, part.content_type.c_str()) != CURLE_OK) {
        return failed(Failure::invalid_request, "invalid part content type \"" + part.content_type + "\"");
      }
      CURLcode set = CURLE_OK;
      if (part.source) {
        part_cursors.push_back(SourceCursor{&*part.source, 0, &t.source_error});
        // Both callbacks receive the cursor as their user pointer. The null is the free callback:
        // the cursors belong to part_cursors, so curl has nothing to release.
        set = curl_mime_data_cb(p, static_cast<curl_off_t>(part.source->size), &read_source, &seek_source, nullptr,
                                &part_cursors.back());
      } else {
        // Copies the data into the part, unlike the streamed case above, which reads it during the
        // transfer.
        set = curl_mime_data(p, part.data.data(), part.data.size());
      }
      if (set != CURLE_OK) return failed(Failure::other, "out of memory");
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.body || request.method == "POST") {
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    // The explicit size lets a body contain zero bytes, which curl would otherwise take as its
    // end. POSTFIELDS does not copy, so the request's own string is what gets sent.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto append = [&](const std::string& line) {
    // The first append creates the list, and later ones return the same head, so ownership is
    // taken once. On failure curl returns null and leaves the old list intact, still owned here.
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head && !list) list.reset(head);
    return head != nullptr;
  };
  for (const auto& header : request.headers) {
    // curl frames the body by its real length; a caller's figure could split
    // or stall the request on the wire.
    if (ascii::iequals(header.name, "expect") || ascii::iequals(header.name, "content-length")) continue;
    if (!append(header_line(header))) return failed(Failure::other, "out of memory");
  }
  // A name with nothing after the colon removes curl's own header. Without Expect, curl does not
  // wait for a 100 Continue before it sends a larger body.
  if (!append("Expect:")) return failed(Failure::other, "out of memory");
  // A body goes out as given: no form content type unless the caller named one.
  if ((request.body || request.body_source || request.method == "POST") && !has_form && !caller_content_type) {
    if (!append("Content-Type:")) return failed(Failure::other, "out of memory");
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  // Beyond the limit curl fails the transfer instead of returning the last redirect, unlike
  // perform_with_jar, which hands that response back.
  if (t.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(t.max_redirects));
  }
  if (request.decode_content) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // A timeout of 0 leaves curl's default, which sets no limit on the whole transfer.
  if (request.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  if (request.http1_only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (request.no_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  } else if (!request.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, request.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  }
  // The request's own CA file wins, then the process-wide fallback; with neither, curl uses its
  // built-in choice.
  const std::string fallback_ca = request.ca_file.empty() ? fallback_ca_file() : std::string();
  if (!request.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  } else if (!fallback_ca.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, fallback_ca.c_str());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body_bytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return failed(Failure::other, "failed to start the transfer");
  }
  // The multi loop lets the abort check run every few milliseconds even while
  // the peer sends nothing.
  CURLcode code = CURLE_OK;
  bool aborted = false;
  int running = 1;
  while (true) {
    // The process quits: no transfer outlives the workers that wait on it.
    if ((hooks.should_abort && hooks.should_abort()) || runtime::quitting()) {
      aborted = true;
      break;
    }
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      // A handle that was added is removed on each way out. A pooled multi would otherwise still
      // hold it at the next call, and a one-off multi would be cleaned up with it attached.
      curl_multi_remove_handle(multi.get(), h);
      return failed(Failure::other, curl_multi_strerror(mc));
    }
    if (running == 0) break;
    // Returns early on socket activity, so the slice delays only the abort check and not the data.
    curl_multi_poll(multi.get(), nullptr, 0, kPollSliceMs, nullptr);
  }
  if (!aborted) {
    int queued = 0;
    // Stands in when no completion message for this handle is found, so that case cannot pass as
    // success.
    code = CURLE_GOT_NOTHING;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) code = msg->data.result;
    }
  }
  char* effective = nullptr;
  // The text belongs to the easy handle, so it is copied into a string of our own.
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  std::string effective_url = effective ? effective : "";
  // Comes after the message loop, because removing a handle also discards its pending message.
  curl_multi_remove_handle(multi.get(), h);

  if (aborted) return failed(Failure::aborted, "the request was aborted");
  // The recorded reasons go before curl's code, which sees only their effect: a failed source
  // would be classified as aborted, and a refusal by a hook as a general write error.
  if (t.source_error) return failed(Failure::source_failed, *t.source_error);
  if (t.sink_error) return failed(Failure::sink_failed, *t.sink_error);
  if (t.stopped) return failed(Failure::stopped, "the transfer was stopped");
  if (code != CURLE_OK) {
    // The error buffer names details such as the host; the generic text for the code is used when
    // the buffer is empty.
    std::string message = error_text[0] ? std::string(error_text.data()) : curl_easy_strerror(code);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return failed(classify(code), std::move(message));
  }
  if (!t.head_complete) return failed(Failure::other, "no response head was received");
  // Hands over a head that was held back as a possible redirect when no body came to release it.
  // If on_head has already run, this does nothing.
  if (!t.deliver_head()) return failed(Failure::stopped, "the transfer was stopped");

  Outcome outcome;
  Response response = std::move(t.head);
  response.body = std::move(t.body);
  response.effective_url = std::move(effective_url);
  outcome.response = std::move(response);
  return outcome;
}

// An unlisted code gives an empty view. The views point to string literals, so callers may keep
// them.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// For example "404 Not Found", or "299 <unknown status code>" for a code missing from the table.
std::string status_text(int status) {
  const auto reason = reason_phrase(status);
  std::string text = std::to_string(status) + " ";
  text += reason.empty() ? std::string_view("<unknown status code>") : reason;
  return text;
}

// Affects calls that have yet to read the path; a transfer already set up keeps its own.
void set_fallback_ca_file(std::string path) {
  std::lock_guard lock(fallback_ca().mutex);
  fallback_ca().path = std::move(path);
}

}  // namespace lumdra::http
