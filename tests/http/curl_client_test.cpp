/*
 * Checks the curl wrapper end to end: a Request goes through perform to a raw local server, and
 * the test then compares the recorded request, the Outcome and the calls made to the Hooks.
 * Handlers script the bytes of each reply, so odd heads, stalls and redirect chains can be
 * produced at will. An Outcome carries a response or a failure with a kind and a message, so tests
 * assert ok before they read the response. Two small tests at the top cover header names and
 * status texts without a network.
 */
#include "http/curl_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/dead_proxy.hpp"
#include "fakes/raw_http_server.hpp"

namespace lumdra::http {
namespace {

using fakes::RawHttpServer;
using fakes::RecordedRequest;
using fakes::ScriptedResponse;
using fakes::respond;
using namespace std::chrono_literals;

ScriptedResponse ok_text(std::string body = "ok") {
  return respond(200, {{"Content-Type", "text/plain"}}, std::move(body));
}

TEST(HeaderChecks, NamesMustBeTokens) {
  EXPECT_TRUE(valid_header_name("X-Custom_1.a~"));
  EXPECT_FALSE(valid_header_name(""));
  EXPECT_FALSE(valid_header_name("Bad Name"));
  EXPECT_FALSE(valid_header_name("Bad:Name"));
  EXPECT_FALSE(valid_header_name("名"));
}

TEST(StatusText, KnownAndUnknownCodes) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  // An unknown code still yields a printable text, while reason_phrase returns an empty string, so
  // a caller can tell the two cases apart.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(reason_phrase(599), "");
  EXPECT_EQ(reason_phrase(206), "Partial Content");
}

TEST(CurlClient, SendsHeadersInOrderWithoutCurlExtras) {
  RawHttpServer server([](const RecordedRequest&) { return ok_text(); });
  Request request;
  request.method = "POST";
  request.url = server.url("/submit?x=1");
  // libcurl drops a header written as a name and colon with nothing after it, so an empty value
  // needs its own form to arrive. The Accept here must replace curl's default, not join it.
  request.headers = {{"X-First", "1"}, {"Accept", "application/json"}, {"X-Empty", ""}, {"X-Last", "z"}};
  request.body = std::string(4096, 'b');  // large enough that curl would ask "Expect: 100-continue"
  request.decode_content = false;
  const Outcome outcome = perform(request);
  ASSERT_TRUE(outcome.ok()) << outcome.failure.message;

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/submit?x=1");
  EXPECT_EQ(seen.body, *request.body);
  EXPECT_EQ(seen.count("Accept"), 1);
  EXPECT_EQ(*seen.header("Accept"), "application/json");
  ASSERT_NE(seen.header("X-Empty"), nullptr);
  EXPECT_EQ(*seen.header("X-Empty"), "");
  // curl adds these by itself unless told not to: a form Content-Type on a POST, and Expect for a
  // large body. Accept-Encoding is absent because decode_content is false.
  EXPECT_EQ(seen.header("Expect"), nullptr);
  EXPECT_EQ(seen.header("Content-Type"), nullptr);
  EXPECT_EQ(seen.header("Accept-Encoding"), nullptr);
  EXPECT_EQ(seen.header("Cookie"), nullptr);
  // Caller headers keep their order.
  const auto first = seen.raw.find("X-First: 1");
  const auto accept = seen.raw.find("Accept: application/json");
  const auto last = seen.raw.find("X-Last: z");
  EXPECT_LT(first, accept);
  EXPECT_LT(accept, last);
}

TEST(CurlClient, MethodsReachTheServerAsNamed) {
  RawHttpServer server([](const RecordedRequest&) { return ok_text(); });
  for (const std::string method : {"GET", "PUT", "DELETE", "PATCH"}) {
    Request request;
    request.method = method;
    request.url = server.url("/m");
    if (method == "PUT") request.body = "payload";
    ASSERT_TRUE(perform(request).ok()) << method;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(*requests[0].header("Accept"), "*/*");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "payload");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[3].method, "PATCH");
}

TEST(CurlClient, RefusesBadHeadersBeforeSending) {
  RawHttpServer server([](const RecordedRequest&) { return ok_text(); });
  // The explicit length of 3 keeps the NUL inside the value; a plain C string would end after the
  // a. An embedded CR LF would start a second header line on the wire.
  std::vector<Header> bad = {
      {"Bad Name", "v"}, {"", "v"}, {"X-Split", "a\r\nInjected: yes"}, {"X-Nul", std::string("a\0b", 3)}};
  // Every control byte but TAB, not only those that end a line.
  for (const char c : {'\x01', '\x08', '\x0B', '\x0C', '\x1B', '\x1F', '\x7F'}) {
    bad.push_back({"X-Control", std::string("a") + c + "b"});
  }
  for (const auto& header : bad) {
    Request request;
    request.url = server.url("/");
    request.headers = {header};
    const Outcome outcome = perform(request);
    ASSERT_FALSE(outcome.ok()) << header.name;
    EXPECT_EQ(outcome.failure.kind, Failure::invalid_request) << header.name;
  }
  Request bad_method;
  // The method is part of the request line, where a space ends it, so it is checked like the
  // headers and gives the same failure kind.
  bad_method.method = "GE T";
  bad_method.url = server.url("/");
  EXPECT_EQ(perform(bad_method).failure.kind, Failure::invalid_request);
  EXPECT_TRUE(server.requests().empty());
}

TEST(CurlClient, KeepsResponseHeaderBytesAndDuplicates) {
  RawHttpServer server([](const RecordedRequest&) {
    ScriptedResponse r;
    r.head =
        "HTTP/1.1 404 Whatever\r\n"
        "Set-Cookie: a=1; Path=/\r\n"
        "X-Raw: caf\xC3\xA9 \xFF\r\n"
        "Set-Cookie: b=2\r\n"
        "Content-Length: 4\r\n";
    r.body = "gone";
    return r;
  });
  Request request;
  request.url = server.url("/missing");
  const Outcome outcome = perform(request);
  ASSERT_TRUE(outcome.ok()) << outcome.failure.message;
  const Response& response = *outcome.response;
  EXPECT_EQ(response.status, 404);
  // The reason comes from the status code, not from the wire, where it reads Whatever.
  EXPECT_EQ(response.reason, "Not Found");
  EXPECT_EQ(response.body, "gone");
  EXPECT_EQ(response.effective_url, request.url);
  ASSERT_EQ(response.headers.size(), 4u);
  EXPECT_EQ(response.headers[0].name, "Set-Cookie");
  EXPECT_EQ(response.headers[0].value, "a=1; Path=/");
  EXPECT_EQ(response.headers[1].value, "caf\xC3\xA9 \xFF");
  EXPECT_EQ(response.headers[2].value, "b=2");
  ASSERT_NE(find_header(response.headers, "set-cookie"), nullptr);
  // Lookup ignores case and takes the last duplicate; code that needs each Set-Cookie must walk
  // headers, which keeps them in arrival order.
  EXPECT_EQ(*find_header(response.headers, "set-cookie"), "b=2");
  EXPECT_EQ(find_header(response.headers, "x-absent"), nullptr);
}

TEST(CurlClient, DecodesContentOnlyWhenAsked) {
  // The length is given because the data holds zero bytes, at which a C string would end.
  const std::string gzip_bytes(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x00\x00\x19\x6a"
      "\xd2\xdf\x0a\x00\x00\x00",
      30);
  RawHttpServer server([&](const RecordedRequest&) {
    return respond(200, {{"Content-Encoding", "gzip"}}, gzip_bytes);
  });
  Request request;
  request.url = server.url("/z");
  const Outcome decoded = perform(request);
  ASSERT_TRUE(decoded.ok()) << decoded.failure.message;
  EXPECT_EQ(decoded.response->body, "hello gzip");

  // The flag governs both sides: with it off, no encoding is offered to the server and the body is
  // left as it came, even though Content-Encoding still says gzip.
  request.decode_content = false;
  const Outcome raw = perform(request);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.response->body, gzip_bytes);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_NE(requests[0].header("Accept-Encoding"), nullptr);
  EXPECT_NE(requests[0].header("Accept-Encoding")->find("gzip"), std::string::npos);
  EXPECT_EQ(requests[1].header("Accept-Encoding"), nullptr);
}

TEST(CurlClient, InterimAndRedirectHeadsAreNotTheResponse) {
  RawHttpServer final_server([](const RecordedRequest&) {
    ScriptedResponse r;
    // A 103 head and the final head come back to back in one reply. The blank line ends the first,
    // and the client must go on to the next head.
    r.head = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 200 OK\r\nX-Final: yes\r\nContent-Length: 5\r\n";
    r.body = "final";
    return r;
  });
  const std::string target = final_server.url("/end");
  RawHttpServer hop([&](const RecordedRequest&) {
    return respond(302, {{"Location", target}, {"X-Hop", "1"}}, "redirect body");
  });
  int heads = 0;
  Hooks hooks;
  hooks.on_head = [&](const Response& head) {
    // The hook must run once, for the 200 alone; the heads of the 103 and of the followed 302 are
    // not passed to it.
    ++heads;
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(find_header(head.headers, "X-Final"), nullptr);
    EXPECT_EQ(find_header(head.headers, "X-Hop"), nullptr);
    EXPECT_EQ(find_header(head.headers, "Link"), nullptr);
    return true;
  };
  Request request;
  request.url = hop.url("/start");
  const Outcome outcome = perform(request, hooks);
  ASSERT_TRUE(outcome.ok()) << outcome.failure.message;
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(outcome.response->status, 200);
  EXPECT_EQ(outcome.response->body, "final");
  EXPECT_EQ(outcome.response->effective_url, target);
  // Just X-Final and Content-Length: nothing is carried over from the 103 or the 302.
  EXPECT_EQ(outcome.response->headers.size(), 2u);

  // With zero redirects allowed, the 302 is itself the answer, and its head and body are
  // delivered. A positive limit that runs out is a failure instead, as the next test shows.
  request.max_redirects = 0;
  Hooks unfollowed_hooks;
  int unfollowed_heads = 0;
  unfollowed_hooks.on_head = [&](const Response& head) {
    ++unfollowed_heads;
    EXPECT_EQ(head.status, 302);
    return true;
  };
  const Outcome unfollowed = perform(request, unfollowed_hooks);
  ASSERT_TRUE(unfollowed.ok());
  EXPECT_EQ(unfollowed_heads, 1);
  EXPECT_EQ(unfollowed.response->status, 302);
  EXPECT_EQ(unfollowed.response->body, "redirect body");
}

TEST(CurlClient, TooManyRedirectsFailBeforeAnyHead) {
  RawHttpServer server([&](const RecordedRequest& r) {
    // Each hop adds an x: /loop, /loopx, /loopxx, /loopxxx. The fourth request uses up the limit
    // of 3, so its redirect is refused; it alone has a body, so a leak into on_body would show.
    return respond(302, {{"Location", r.target + "x"}}, r.target == "/loopxxx" ? "last hop body" : "");
  });
  Request request;
  request.url = server.url("/loop");
  request.max_redirects = 3;
  int heads = 0;
  std::string body;
  Hooks hooks;
  hooks.on_head = [&](const Response&) { return ++heads, true; };
  hooks.on_body = [&](std::string_view chunk) -> Result<bool> {
    body.append(chunk);
    return true;
  };
  const Outcome outcome = perform(request, hooks);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure.kind, Failure::other);
  EXPECT_FALSE(outcome.failure.message.empty());
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(heads, 0);  // the refused redirect is not the response
  EXPECT_EQ(body, "");
}

TEST(CurlClient, TheBodyLengthIsTheBodysOwn) {
  RawHttpServer server([](const RecordedRequest&) { return ok_text(); });
  // A caller's Content-Length could cut the body or leave the server waiting.
  const struct {
    std::string method;
    // An absent body and an empty one differ: an empty POST sends length 0, a GET without a body
    // sends no length.
    std::optional<std::string> body;
    std::string caller_length;
    const char* sent_length;  // nullptr: none sent
  } cases[] = {
      {"POST", "hello world", "3", "11"},
      {"PUT", "hello world", "999", "11"},
      {"POST", "", "5", "0"},
      {"GET", std::nullopt, "5", nullptr},
  };
  for (const auto& c : cases) {
    Request request;
    request.method = c.method;
    request.url = server.url("/len");
    request.body = c.body;
    request.headers = {{"content-length", c.caller_length}};
    // If the caller's 999 went out over 11 bytes, the server would wait for the rest; the timeout
    // turns that into a failure.
    request.timeout = 5s;
    const Outcome outcome = perform(request);
    ASSERT_TRUE(outcome.ok()) << c.method << ": " << outcome.failure.message;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].body, cases[i].body.value_or("")) << i;
    EXPECT_LE(requests[i].count("Content-Length"), 1) << i;
    const std::string* sent = requests[i].header("Content-Length");
    if (cases[i].sent_length) {
      ASSERT_NE(sent, nullptr) << i;
      EXPECT_EQ(*sent, cases[i].sent_length) << i;
    } else {
      EXPECT_EQ(sent, nullptr) << i;
    }
  }
}

TEST(CurlClient, CookieHeaderNeverFollowsARedirectToAnotherHost) {
  RawHttpServer server([&](const RecordedRequest& r) {
    if (r.target == "/same") return respond(302, {{"Location", "/landing"}}, "");
    return ok_text();
  });
  // Redirects from 127.0.0.1 to the host name "localhost".
  RawHttpServer cross([&](const RecordedRequest& r) {
    if (r.target == "/cross") return respond(302, {{"Location", server.url("/landing", "localhost")}}, "");
    return ok_text();
  });
  Request request;
  request.headers = {{"Cookie", "session=secret"}, {"Authorization", "Bearer t"}, {"X-Keep", "1"}};

  request.url = server.url("/same");
  ASSERT_TRUE(perform(request).ok());
  request.url = cross.url("/cross");
  const Outcome outcome = perform(request);
  ASSERT_TRUE(outcome.ok()) << outcome.failure.message;

  // This server sees /same and then /landing twice, once by its own redirect and once by the one
  // from cross, which records /cross itself.
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // Same host: the caller's headers travel on.
  EXPECT_EQ(seen[1].target, "/landing");
  ASSERT_NE(seen[1].header("Cookie"), nullptr);
  EXPECT_EQ(*seen[1].header("Cookie"), "session=secret");
  // Other host: no Cookie, no Authorization; other headers still sent.
  EXPECT_EQ(seen[2].target, "/landing");
  EXPECT_EQ(*seen[2].header("Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(seen[2].header("Cookie"), nullptr);
  EXPECT_EQ(seen[2].header("Authorization"), nullptr);
  ASSERT_NE(seen[2].header("X-Keep"), nullptr);
}

TEST(CurlClient, AbortEndsAStalledRequestPromptly) {
  // The server would hold the head far longer than any abort may take.
  RawHttpServer server([](const RecordedRequest&) {
    ScriptedResponse r;
    r.delay_before_head = 120s;
    return r;
  });
  std::atomic<bool> abort{false};
  Hooks hooks;
  hooks.should_abort = [&] { return abort.load(); };
  Request request;
  request.url = server.url("/slow");
  std::chrono::steady_clock::time_point fired;
  // perform blocks this thread, so a second one has to raise the abort. It writes fired before the
  // flag, and sets the flag even if the wait fails, so perform is released in either case.
  std::thread trigger([&] {
    // Abort once the request is stalled at the server.
    if (!server.wait_for_requests(1)) ADD_FAILURE() << "the request never reached the server";
    fired = std::chrono::steady_clock::now();
    abort = true;
  });
  const Outcome outcome = perform(request, hooks);
  const auto ended = std::chrono::steady_clock::now();
  // The join comes before the first ASSERT, since leaving the function with a joinable thread
  // would terminate the program. It also orders the write of fired before the read below.
  trigger.join();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure.kind, Failure::aborted);
  // A bound far above the abort check's period, far below the server's delay.
  EXPECT_LT(ended - fired, 10s);
  // The connection was closed, not left behind.
  EXPECT_TRUE(server.wait_for_peer_closed(1));
  EXPECT_EQ(server.peer_closed(), 1);
}

TEST(CurlClient, TimeoutAndConnectFailuresAreReported) {
  RawHttpServer server([](const RecordedRequest&) {
    ScriptedResponse r = ok_text("partial");
    // Promises 100 bytes, sends the 7 of "partial" and then stalls, so the head arrives but the
    // body cannot complete.
    r.head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n";
    r.stall = true;
    return r;
  });
  Request request;
  request.url = server.url("/stall");
  request.timeout = 300ms;
  bool saw_head = false;
  Hooks hooks;
  hooks.on_head = [&](const Response&) { return saw_head = true; };
  const Outcome timed_out = perform(request, hooks);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.failure.kind, Failure::timeout);
  EXPECT_TRUE(saw_head);
  // The first letter is left out so that either case of "Timed" matches.
  EXPECT_NE(timed_out.failure.message.find("imed out"), std::string::npos) << timed_out.failure.message;

  // The port is read before stop and then reused, so the next request goes to an address whose
  // listener has just closed.
  const int closed_port = server.port();
  server.stop();
  Request refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  const Outcome outcome = perform(refused);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure.kind, Failure::connect);
  EXPECT_FALSE(outcome.failure.message.empty());

  // curl can speak file and ftp, so these schemes must be ruled out explicitly; they get the same
  // kind as text that is no URL at all.
  for (const char* url : {"not a url", "file:///etc/passwd", "ftp://127.0.0.1/"}) {
    Request bad;
    bad.url = url;
    const Outcome result = perform(bad);
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.failure.kind, Failure::bad_url) << url << ": " << result.failure.message;
  }
}

TEST(CurlClient, ANoProxyRequestIgnoresTheEnvironmentsAndItsOwnProxy) {
  RawHttpServer server([](const RecordedRequest&) { return ok_text("direct"); });
  // Must stay alive for both requests: the second has to go direct while the proxy settings are
  // still in place.
  const lumdra::testing::DeadProxyEnvironment proxy;
  Request request;
  request.url = server.url("/json/version");
  // By default the environment's proxy is taken, and it refuses.
  const Outcome proxied = perform(request);
  ASSERT_FALSE(proxied.ok());
  EXPECT_EQ(proxied.failure.kind, Failure::connect);

  request.no_proxy = true;
  // no_proxy wins even over a proxy named in the same request.
  request.proxy = proxy.url();
  const Outcome direct = perform(request);
  ASSERT_TRUE(direct.ok()) << direct.failure.message;
  EXPECT_EQ(direct.response->body, "direct");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/json/version");
}

TEST(CurlClient, StreamsBodyToASinkThatMayStopOrFail) {
  const std::string big(200000, 'q');
  RawHttpServer server([&](const RecordedRequest&) { return respond(200, {}, big); });
  Request request;
  request.url = server.url("/big");

  std::string streamed;
  Hooks sink;
  // A sink returns true to go on, false to stop, or an error whose text becomes the failure
  // message. The body may come in several pieces, so they are appended.
  sink.on_body = [&](std::string_view chunk) -> Result<bool> {
    streamed.append(chunk);
    return true;
  };
  const Outcome whole = perform(request, sink);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(streamed, big);
  // With a sink set, the body is not kept as well, so a large download does not fill memory.
  EXPECT_TRUE(whole.response->body.empty());

  Hooks failing;
  failing.on_body = [](std::string_view) -> Result<bool> { return fail("disk full"); };
  const Outcome failed = perform(request, failing);
  EXPECT_EQ(failed.failure.kind, Failure::sink_failed);
  EXPECT_EQ(failed.failure.message, "disk full");

  Hooks stopping;
  stopping.on_body = [](std::string_view) -> Result<bool> { return false; };
  EXPECT_EQ(perform(request, stopping).failure.kind, Failure::stopped);

  Hooks refusing_head;
  int body_calls = 0;
  // The server answers 200, so this hook refuses the head, as a caller might that asked for a
  // range; the transfer ends before a body byte is passed on.
  refusing_head.on_head = [](const Response& head) { return head.status == 206; };
  refusing_head.on_body = [&](std::string_view) -> Result<bool> {
    ++body_calls;
    return true;
  };
  EXPECT_EQ(perform(request, refusing_head).failure.kind, Failure::stopped);
  EXPECT_EQ(body_calls, 0);
}

TEST(CurlClient, HeadRequestsAndEmptyBodiesStillReportTheHead) {
  RawHttpServer server([](const RecordedRequest& r) {
    if (r.method == "HEAD") {
      ScriptedResponse s;
      // The length describes the body a GET would return; none follows a HEAD, so the client must
      // not wait for 1234 bytes.
      s.head = "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n";
      return s;
    }
    return respond(204, {}, "");
  });
  int heads = 0;
  Hooks hooks;
  // The count runs over both requests, so 2 at the end means one call each, although neither reply
  // has a body.
  hooks.on_head = [&](const Response&) { return ++heads > 0; };
  Request request;
  request.method = "HEAD";
  request.url = server.url("/h");
  const Outcome head = perform(request, hooks);
  ASSERT_TRUE(head.ok()) << head.failure.message;
  EXPECT_EQ(*find_header(head.response->headers, "content-length"), "1234");
  request.method = "GET";
  const Outcome empty = perform(request, hooks);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.response->status, 204);
  EXPECT_EQ(heads, 2);
}

}  // namespace
}  // namespace lumdra::http
