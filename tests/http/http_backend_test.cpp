/*
 * Sends requests through send_http_request and the http_request and http_abort commands to a
 * scripted local server, then checks both ends: the record or error text the caller gets, and the
 * requests the server recorded. A typical case scripts a reply, builds a request with get, sends
 * it with quiet options and reads the result. Cases about aborting run the sender through
 * std::async, wait until the registry holds its entry, and only then abort or replace it. Endpoint
 * overrides outlast the call that sets them, so the fixture resets them after each case.
 */
#include "http/http_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "fakes/raw_http_server.hpp"
#include "http/endpoints.hpp"

namespace lumdra::http {
namespace {

using fakes::RawHttpServer;
using fakes::RecordedRequest;
using fakes::ScriptedResponse;
using fakes::respond;
using namespace std::chrono_literals;

// Headers, body, timeout and abort signal stay at their defaults. Cases that need another method
// overwrite it afterwards, as the PUT and POST cases do.
HttpRequest get(std::string url) {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  return request;
}

// Turns debug off explicitly, so the cases do not depend on what the options default to. Each
// caller gets its own copy and may add a registry or a timeout to it.
HttpBackendOptions quiet() {
  HttpBackendOptions options;
  options.debug = false;
  return options;
}

// Compares names byte for byte, so callers must pass the lower-case form under which the record
// stores them. The pointer refers into `record` and must not outlive it. Null means that there is
// no such header, and callers that dereference at once count on its being there.
const std::string* header_of(const HttpResponseRecord& record, std::string_view name) {
  for (const auto& [key, value] : record.headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Waits until the registry holds `count` entries (a request has started);
// false once a generous hang guard has passed.
bool wait_for_entries(const RequestAbortRegistry& registry, std::size_t count) {
  // The steady clock does not jump when the system time is set, so the guard measures real
  // waiting.
  const auto guard = std::chrono::steady_clock::now() + 30s;
  // Waits for the exact count, not for at least that many: with 2 entries a wait for 1 would run
  // into the guard. The abort cases therefore start a single request before they wait.
  while (registry.size() != count) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class HttpBackend : public ::testing::Test {
 protected:
  void TearDown() override { reset_endpoints(); }
};

// A 404 still gives an ok result, so callers must look at `status` themselves. The header list
// keeps one value for a repeated name, the last, while set_cookies collects the lines one by one.
// Of the three Set-Cookie lines here, the one with bytes outside ASCII is left out, which leaves
// a=1 and c=3.
TEST_F(HttpBackend, AnswersEveryStatusWithTheRecord) {
  RawHttpServer server([](const RecordedRequest&) {
    ScriptedResponse r;
    r.head =
        "HTTP/1.1 404 Not Found\r\n"
        "Content-Type: text/plain\r\n"
        "Set-Cookie: a=1; Path=/\r\n"
        "X-Odd: caf\xC3\xA9\r\n"
        "X-Tab: a\tb\r\n"
        "Set-Cookie: b=\xE4\xB8\xAD\r\n"
        "Set-Cookie: c=3\r\n"
        "Content-Length: 7\r\n";
    r.body = "missing";
    return r;
  });
  const auto result = send_http_request(get(server.url("/x")), false, quiet());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->body, "missing");
  EXPECT_EQ(result->set_cookies, (std::vector<std::string>{"a=1; Path=/", "c=3"}));
  EXPECT_EQ(*header_of(*result, "set-cookie"), "c=3");
  // A header value with bytes outside ASCII is kept under its name as an empty text, whereas
  // set_cookies drops such an entry altogether. A tab inside a value passes unchanged.
  EXPECT_EQ(*header_of(*result, "x-odd"), "");
  EXPECT_EQ(*header_of(*result, "x-tab"), "a\tb");
  EXPECT_EQ(*header_of(*result, "content-type"), "text/plain");

  const Json j = *result;
  // Compared as text, so the order of keys counts too. A repeated name keeps the place of its
  // first line: set-cookie carries the value of the third cookie line but stands between
  // content-type and x-odd.
  EXPECT_EQ(j.dump(), R"({"status":404,"headers":{"content-type":"text/plain","set-cookie":"c=3",)"
                      R"("x-odd":"","x-tab":"a\tb","content-length":"7"},"body":"missing",)"
                      R"("set_cookies":["a=1; Path=/","c=3"]})");
}

TEST_F(HttpBackend, DecodesBodiesByCharsetAndEncodesImages) {
  // The length is given because the ninth byte is zero, where construction from a plain C string
  // would stop.
  const std::string png("\x89PNG\r\n\x1a\n\x00\x01", 10);
  RawHttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/gbk") return respond(200, {{"Content-Type", "text/html; charset=GBK"}}, "\xD6\xD0\xCE\xC4");
    // The header says gbk, but the body opens with the byte order mark FF FE, and the mark wins.
    // The bytes after it, 2D 4E 87 65, are U+4E2D and U+6587 in little-endian order.
    if (r.target == "/utf16") {
      return respond(200, {{"Content-Type", "text/plain; charset=gbk"}}, std::string("\xFF\xFE\x2D\x4E\x87\x65", 6));
    }
    // The same four bytes without a mark: here the charset from the header decides.
    if (r.target == "/utf16-nobom") {
      return respond(200, {{"Content-Type", "text/plain; charset=utf-16le"}}, std::string("\x2D\x4E\x87\x65", 4));
    }
    // The type is in capitals and must still be recognised as an image, whose body comes back as
    // Base64 instead of decoded text. Ten bytes make 16 characters, the last two of them padding.
    if (r.target == "/image") return respond(200, {{"Content-Type", "IMAGE/PNG"}}, png);
    // Read as UTF-8, D6 opens a two-byte character, but D0 is no continuation byte. Each of the
    // two is therefore replaced by its own U+FFFD, which is EF BF BD.
    if (r.target == "/bad-type") return respond(200, {{"Content-Type", "nonsense"}}, "\xD6\xD0");
    return respond(200, {}, "plain \xFF");
  });
  const std::string zhongwen = "\xE4\xB8\xAD\xE6\x96\x87";
  const struct {
    std::string path, body;
  } cases[] = {
      {"/gbk", zhongwen},
      {"/utf16", zhongwen},
      {"/utf16-nobom", zhongwen},
      {"/image", "iVBORw0KGgoAAQ=="},
      {"/bad-type", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // no charset: UTF-8
      {"/none", "plain \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto result = send_http_request(get(server.url(c.path)), false, quiet());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->body, c.body) << c.path;
  }
}

TEST_F(HttpBackend, RefusesBadRequestsBeforeSending) {
  RawHttpServer server([](const RecordedRequest&) { return respond(200, {}, "ok"); });
  struct Case {
    std::string method;
    std::vector<Header> headers;
    std::string error_prefix;
  };
  // Methods are matched with their case, so "get" is refused like the unsupported PATCH. A line
  // feed, the byte 01 or DEL in a header value is refused too, so a value cannot start a header
  // line of its own. The literals are split before "b" because a hex escape would take that letter
  // in as a further digit.
  const Case cases[] = {
      {"get", {}, "Unsupported HTTP method"},
      {"PATCH", {}, "Unsupported HTTP method"},
      {"GET", {{"X-Test", "a\nInjected: 1"}}, "X-Test 的请求头值无效: failed to parse header value"},
      {"GET", {{"X-Test", "a\x01" "b"}}, "X-Test 的请求头值无效: failed to parse header value"},
      {"GET", {{"X-Test", "a\x7F" "b"}}, "X-Test 的请求头值无效: failed to parse header value"},
      {"POST", {{"Bad Name", "v"}}, "请求失败: "},
  };
  for (const auto& c : cases) {
    HttpRequest request = get(server.url("/"));
    request.method = c.method;
    request.headers = c.headers;
    const auto result = send_http_request(request, false, quiet());
    ASSERT_FALSE(result.ok()) << c.method;
    // Searching backwards from position 0 can match only at index 0, so this tests whether the
    // error starts with the prefix.
    EXPECT_EQ(result.error().rfind(c.error_prefix, 0), 0u) << result.error();
  }
  // The server would answer 200 to anything it received, so an empty list shows that the refusals
  // came before sending.
  EXPECT_TRUE(server.requests().empty());

  // Relies on nothing listening on port 1 of the machine that runs the tests.
  const auto unreachable = send_http_request(get("http://127.0.0.1:1/"), false, quiet());
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().rfind("请求失败: ", 0), 0u) << unreachable.error();
  const auto malformed = send_http_request(get("::not a url"), false, quiet());
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().rfind("请求失败: ", 0), 0u) << malformed.error();
}

TEST_F(HttpBackend, SendsCleanedHeadersAndTheBodyUnchanged) {
  RawHttpServer server([](const RecordedRequest&) { return respond(200, {}, "ok"); });
  // Makes the test server count as a baidu_service host. Without this the cookie below would not
  // go through the special-host cleaning that the case checks.
  ASSERT_TRUE(override_endpoints({{"domains", {{"baidu_service", "127.0.0.1"}}}}).ok());
  HttpRequest request = get(server.url("/api?x=1"));
  request.method = "PUT";
  request.body = "{\"k\":\"v\"}";
  // The cookie goes out as "BDUSS=abc; x=1": the blanks at both ends go, the byte 01 and the three
  // bytes of the Chinese character are dropped, and the CR, LF and tab after the semicolon end up
  // as one space.
  request.headers = {{"Cookie", " BDUSS=abc\x01\xE4\xB8\xAD;\r\n\tx=1 "},
                     {"X-Empty", ""},
                     {"Accept", "application/json"},
                     {"Content-Length", "3"}};
  ASSERT_TRUE(send_http_request(request, false, quiet()).ok());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/api?x=1");
  EXPECT_EQ(seen[0].body, *request.body);
  // Special host: the light form failed on \x01, so the ASCII fallback went out.
  EXPECT_EQ(*seen[0].header("Cookie"), "BDUSS=abc; x=1");
  // An empty value is sent as a header with no text; it does not make the header disappear.
  EXPECT_EQ(*seen[0].header("X-Empty"), "");
  EXPECT_EQ(*seen[0].header("Accept"), "application/json");
  // A body whose caller named no type goes out without one; none is made up.
  EXPECT_EQ(seen[0].header("Content-Type"), nullptr);
  // The body's own length, not the caller's.
  EXPECT_EQ(seen[0].count("Content-Length"), 1);
  // The body has 9 bytes, so the caller's 3 would have made the server stop reading after a third
  // of it.
  EXPECT_EQ(*seen[0].header("Content-Length"), std::to_string(request.body->size()));
}

TEST_F(HttpBackend, ABase64TaggedBodyGoesOutAsItsBytes) {
  RawHttpServer server([](const RecordedRequest&) { return respond(201, {}, "{}"); });
  std::string bytes;
  // Covers all byte values, zero included. The counter is an int because an unsigned 8-bit one
  // would wrap before it reached 256.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  HttpRequest request = get(server.url("/media"));
  request.method = "POST";
  request.headers = {{"Content-Type", "image/png"}};
  request.body = base64::encode(bytes);
  request.body_base64 = true;
  ASSERT_TRUE(send_http_request(request, false, quiet()).ok());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, bytes);
  // The length is that of the decoded bytes, not of the 344 characters of their Base64 text.
  EXPECT_EQ(*server.requests()[0].header("Content-Length"), "256");

  // The blank at offset 3 is symbol 32, the first one outside the Base64 alphabet. The refusal
  // comes before sending, so the server's count stays at 1.
  request.body = "not base64!";
  const auto refused = send_http_request(request, false, quiet());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "请求体不是有效的 Base64: Invalid symbol 32, offset 3.");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpBackend, TooManyRedirectsFailAsTheRequest) {
  // Each hop adds one "x" to the path: /loop, /loopx, /loopxx. No address ever repeats, so only a
  // limit on the number of hops can end the chain.
  RawHttpServer server([](const RecordedRequest& r) { return respond(302, {{"Location", r.target + "x"}}, "hop"); });
  const auto result = send_http_request(get(server.url("/loop")), false, quiet());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("请求失败: ", 0), 0u) << result.error();
  EXPECT_EQ(server.requests().size(), 11u);  // the first request and ten redirects followed
}

TEST_F(HttpBackend, SpecialHostsGetTheClientTimeoutUnlessTheRequestNamesOne) {
  RawHttpServer server([](const RecordedRequest&) {
    ScriptedResponse r = respond(200, {}, "late");
    // The delay lies above the client's 250 ms limit and above the 650 ms bound checked below, so
    // a call that ends within that bound cannot have waited for the reply.
    r.delay_before_head = 700ms;
    return r;
  });
  HttpBackendOptions options = quiet();
  options.special_host_timeout = 250ms;

  // Outside the service domains, timeout 0: no limit.
  HttpRequest request = get(server.url("/slow"));
  request.timeout = 0;
  ASSERT_TRUE(send_http_request(request, false, options).ok());

  // From here on the same server counts as a quark_service host. The request still has timeout 0,
  // which now means the client's limit instead of no limit.
  ASSERT_TRUE(override_endpoints({{"domains", {{"quark_service", "127.0.0.1"}}}}).ok());
  const auto start = std::chrono::steady_clock::now();
  const auto timed_out = send_http_request(request, false, options);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().rfind("请求失败: ", 0), 0u) << timed_out.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 650ms);

  // The reply needs 700 ms, so success shows that the request's value is used instead of the
  // client's limit, not the smaller of the two.
  request.timeout = 5000;  // replaces the client's limit
  ASSERT_TRUE(send_http_request(request, false, options).ok());
}

TEST_F(HttpBackend, BodyFailuresAfterTheHeadSayWhichBody) {
  RawHttpServer server([](const RecordedRequest& r) {
    ScriptedResponse s;
    const std::string type = r.target == "/img" ? "image/jpeg" : "text/plain";
    // Promises 100 bytes while the body has 5. The head is accepted, and the failure comes only
    // when the body ends early; the content type then picks the error prefix.
    s.head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: 100\r\n";
    s.body = "short";
    return s;
  });
  const auto text = send_http_request(get(server.url("/txt")), false, quiet());
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().rfind("读取响应体失败: ", 0), 0u) << text.error();
  const auto image = send_http_request(get(server.url("/img")), false, quiet());
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().rfind("读取图片响应失败: ", 0), 0u) << image.error();
}

TEST_F(HttpBackend, AbortEndsTheRequestPromptlyAndLeavesNoEntry) {
  // The server would hold the head far longer than any abort may take.
  RawHttpServer server([](const RecordedRequest&) {
    ScriptedResponse r = respond(200, {}, "never");
    r.delay_before_head = 120s;
    return r;
  });
  RequestAbortRegistry registry;
  HttpBackendOptions options = quiet();
  options.registry = &registry;
  HttpRequest request = get(server.url("/stall"));
  request.abort_signal = "req-1";

  // The lambda refers to locals of this case. That holds even when an ASSERT returns early: the
  // future's destructor waits for the thread, and `pending`, declared after the registry, options
  // and request, is destroyed before them.
  auto pending = std::async(std::launch::async, [&] { return send_http_request(request, false, options); });
  // The entry must exist before the abort, since aborting an unknown id does nothing. The second
  // wait makes sure that the request has reached the server, so the abort meets a request that is
  // waiting for its head.
  ASSERT_TRUE(wait_for_entries(registry, 1));
  ASSERT_TRUE(server.wait_for_requests(1));  // it waits for the head
  const auto fired = std::chrono::steady_clock::now();
  EXPECT_TRUE(registry.abort("req-1"));
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - fired;
  const auto result = pending.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "请求已被取消");
  // A bound far above the abort check's period, far below the server's delay.
  EXPECT_LT(took, 10s);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_FALSE(registry.abort("req-1"));  // already gone: nothing happens
}

TEST_F(HttpBackend, ANewRequestUnderTheSameIdCancelsTheFirst) {
  RawHttpServer server([](const RecordedRequest& r) {
    ScriptedResponse s = respond(200, {}, "second");
    if (r.target == "/first") s.delay_before_head = 20s;
    return s;
  });
  RequestAbortRegistry registry;
  HttpBackendOptions options = quiet();
  options.registry = &registry;
  HttpRequest first = get(server.url("/first"));
  first.abort_signal = "same";
  auto pending = std::async(std::launch::async, [&] { return send_http_request(first, false, options); });
  // Fixes the order of the two requests. Without this wait the second could enter the registry
  // first and would then be the one cancelled.
  ASSERT_TRUE(wait_for_entries(registry, 1));

  HttpRequest second = get(server.url("/second"));
  second.abort_signal = "same";
  const auto result = send_http_request(second, false, options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->body, "second");
  // The first reply is held back for 20 s, so being ready within 2 s means that the request was
  // cancelled and not answered.
  ASSERT_EQ(pending.wait_for(2s), std::future_status::ready);
  const auto cancelled = pending.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error(), "请求已被取消");
  // The first request's end did not remove the second's entry, and the second removed its own.
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(HttpBackend, TheCommandsShareTheProcessRegistry) {
  RawHttpServer server([](const RecordedRequest& r) {
    ScriptedResponse s = respond(200, {}, "ok");
    if (r.target == "/stall") s.delay_before_head = 20s;
    return s;
  });
  // This registry outlives the case and is shared with whatever else uses the commands in this
  // process. The size checks need it to be empty at the start, and the case leaves it empty.
  RequestAbortRegistry& registry = RequestAbortRegistry::shared();
  HttpRequest request = get(server.url("/stall"));
  request.abort_signal = "cmd-abort";
  auto pending = std::async(std::launch::async, [&] { return http_request(request, std::nullopt); });
  ASSERT_TRUE(wait_for_entries(registry, 1));
  // An id without an entry is passed over, and the running request keeps its own entry.
  http_abort("unknown-id");
  EXPECT_EQ(registry.size(), 1u);
  http_abort("cmd-abort");
  ASSERT_EQ(pending.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), "请求已被取消");
  EXPECT_EQ(registry.size(), 0u);

  // An empty id makes no entry.
  HttpRequest plain = get(server.url("/fast"));
  plain.abort_signal = "";
  // An abort of the empty id must not carry over to the next request with an empty signal, which
  // still succeeds.
  http_abort("");
  ASSERT_TRUE(http_request(plain, false).ok());
  EXPECT_EQ(registry.size(), 0u);
}

TEST_F(HttpBackend, ACookieDoesNotFollowARedirectToAnotherHost) {
  // Declared before `origin`, whose handler refers to it, so that it is also destroyed after it.
  RawHttpServer target([](const RecordedRequest&) { return respond(200, {}, "landed"); });
  RawHttpServer origin([&](const RecordedRequest&) {
    return respond(302, {{"Location", target.url("/landing", "localhost")}}, "");
  });
  HttpRequest request = get(origin.url("/start"));
  request.headers = {{"Cookie", "sid=secret"}, {"X-Other", "1"}};
  // Passing true as the second argument does not keep the cookie across the hop to the other host
  // name.
  const auto result = send_http_request(request, true, quiet());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->body, "landed");
  const auto seen = target.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Cookie"), nullptr);
  // The other header does follow, so the missing cookie comes from a rule about cookies and not
  // from headers being lost on the way.
  EXPECT_NE(seen[0].header("X-Other"), nullptr);
}

TEST_F(HttpBackend, DebugLinesShowLengthsAndMaskedPreviews) {
  const std::string body = "{\"token\":\"abcdefghijklmnop\"}";
  RawHttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/img") return respond(200, {{"Content-Type", "image/gif"}}, "GIF89a");
    return respond(200, {{"Content-Type", "application/json"}}, body);
  });
  std::vector<std::string> lines;
  HttpBackendOptions options;
  options.debug = true;
  options.print = [&](const std::string& line) { lines.push_back(line); };
  HttpRequest request = get(server.url("/json"));
  request.headers = {{"Cookie", "sid=secret-session-value"}};
  ASSERT_TRUE(send_http_request(request, false, options).ok());
  ASSERT_GE(lines.size(), 3u);
  // Only the last three lines, those about the reply, are compared in full. The loop below
  // searches the earlier ones as well for the cookie and the token. The body has 28 bytes, and its
  // preview shows four characters before the mask.
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"HTTP 响应状态码: 200\n", "响应体长度: 28\n", "响应体预览: {\"to***\n"}));
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("secret-session"), std::string::npos) << line;
    EXPECT_EQ(line.find("abcdefgh"), std::string::npos) << line;
  }

  lines.clear();
  ASSERT_TRUE(send_http_request(get(server.url("/img")), false, options).ok());
  // A request without headers prints nothing ahead of the status. An image gets the length of its
  // Base64 text instead of a preview: the 6 bytes of GIF89a make 8 characters.
  EXPECT_EQ(lines, (std::vector<std::string>{"HTTP 响应状态码: 200\n", "图片已转换为 base64，长度: 8\n"}));
}

TEST(HttpDebugFlag, ReadsTheEnvironmentEachTime) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"true", true}, {"TRUE", true}, {"tRuE", true}, {"1", true}, {"0", false}, {"yes", false}, {"", false}};
  for (const auto& c : cases) {
    // The last argument allows overwriting, which the loop needs because the variable stays set
    // from one round to the next. A value read once and kept would fail at the first "0".
    setenv("LUMDRA_HTTP_DEBUG", c.value, 1);
    EXPECT_EQ(http_debug_from_environment(), c.on) << c.value;
  }
  // Covers the absent variable and also keeps the setting from reaching later tests in this
  // process.
  unsetenv("LUMDRA_HTTP_DEBUG");
  EXPECT_FALSE(http_debug_from_environment());
}

}  // namespace
}  // namespace lumdra::http
