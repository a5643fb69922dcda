/*
 * Exercises the cookie jar first by itself and then as the carrier of cookies through redirects.
 * The table test gives each case a fresh jar, stores its Set-Cookie values in order, and compares
 * the Cookie header the jar builds for a target URL. The other two tests run perform_with_jar
 * against a local raw server with perform as the sender, so the server's record shows which
 * requests the redirects led to.
 */
#include "http/cookie_jar.hpp"

#include <gtest/gtest.h>

#include "fakes/raw_http_server.hpp"

namespace lumdra::http {
namespace {

using fakes::RawHttpServer;
using fakes::RecordedRequest;
using fakes::respond;

struct Set {
  std::string from;  // the URL the Set-Cookie came from
  std::string value;
  // Whether store accepts the value. False means refused outright; a value that removes a cookie,
  // such as Max-Age=0, still counts as stored.
  bool stored = true;
};

TEST(CookieJar, StoresAndSendsByHostDomainPathAndScheme) {
  const struct {
    std::string name;
    std::vector<Set> sets;
    std::string to;
    // The exact Cookie value expected, order included; empty means that no stored cookie applies
    // to the URL.
    std::string header;
  } cases[] = {
      {"host-only stays on its host", {{"http://a.example.com/", "k=1"}}, "http://b.a.example.com/", ""},
      {"host-only ignores the port", {{"http://a.example.com:81/", "k=1"}}, "http://a.example.com:82/x", "k=1"},
      {"a domain cookie reaches subdomains",
       {{"http://www.example.com/", "k=1; Domain=.Example.COM"}}, "http://pcs.example.com/", "k=1"},
      {"a domain the host does not match is refused",
       {{"http://www.example.com/", "k=1; Domain=other.com", false}}, "http://other.com/", ""},
      {"no domain cookies on an IP address",
       {{"http://127.0.0.1/", "k=1; Domain=0.0.1", false}}, "http://127.0.0.1/", ""},
      {"the default path is the request's folder",
       {{"http://h.test/rest/2.0/pcs/file", "k=1"}}, "http://h.test/", ""},
      {"a cookie path matches below it",
       {{"http://h.test/rest/2.0/pcs/file", "k=1"}}, "http://h.test/rest/2.0/pcs/other", "k=1"},
      {"a path is a folder, not a prefix", {{"http://h.test/", "k=1; Path=/ab"}}, "http://h.test/abc", ""},
      {"secure cookies go over https only", {{"https://h.test/", "k=1; Secure"}}, "http://h.test/", ""},
      {"secure cookies go over https", {{"https://h.test/", "k=1; Secure"}}, "https://h.test/", "k=1"},
      {"longer paths first, then older first",
       {{"http://h.test/", "a=1; Path=/"}, {"http://h.test/", "b=2; Path=/x"}, {"http://h.test/", "c=3; Path=/"}},
       "http://h.test/x/y", "b=2; a=1; c=3"},
      {"a replacement keeps its place",
       {{"http://h.test/", "a=1"}, {"http://h.test/", "b=2"}, {"http://h.test/", "a=3"}}, "http://h.test/", "a=3; b=2"},
      {"Max-Age 0 removes", {{"http://h.test/", "a=1"}, {"http://h.test/", "a=; Max-Age=0"}}, "http://h.test/", ""},
      {"a past Expires removes",
       {{"http://h.test/", "a=1"}, {"http://h.test/", "a=x; Expires=Thu, 01 Jan 1970 00:00:10 GMT"}},
       "http://h.test/", ""},
      {"Max-Age wins over Expires",
       {{"http://h.test/", "a=1; Expires=Thu, 01 Jan 1970 00:00:10 GMT; Max-Age=60"}}, "http://h.test/", "a=1"},
      {"no '=' or no name is refused",
       {{"http://h.test/", "flag; Secure", false}, {"http://h.test/", "=v", false}}, "http://h.test/", ""},
      {"host-only and domain cookies of one name both go",
       {{"http://pan.example.com/", "S=host"}, {"http://pan.example.com/", "S=dom; Domain=example.com"}},
       "http://pan.example.com/", "S=host; S=dom"},
  };
  for (const auto& c : cases) {
    // A fixed clock makes expiry exact: at 1,700,000,000 seconds, ten seconds after the epoch is
    // long past, while Max-Age=60 ends at 1,700,000,060 and is still live.
    CookieJar jar([] { return std::int64_t{1'700'000'000}; });
    for (const auto& set : c.sets) EXPECT_EQ(jar.store(set.from, set.value), set.stored) << c.name;
    EXPECT_EQ(jar.header_for(c.to), c.header) << c.name;
  }
}

TEST(CookieJar, RedirectsAreFollowedThroughTheJar) {
  RawHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/start") {
      // The Location is relative and has a fragment. Against /start it resolves to /next?x=1, and
      // the fragment stays off the request line.
      return respond(303, {{"Set-Cookie", "hop=1; Path=/"}, {"Location", "next?x=1#frag"}}, "");
    }
    return respond(200, {{"Set-Cookie", "end=2"}}, "done");
  });
  CookieJar jar;
  Request request;
  request.method = "POST";
  request.url = server.url("/start");
  request.body = "payload";
  request.timeout = std::chrono::seconds(5);
  const Outcome outcome = perform_with_jar(request, jar, [](const Request& r) { return perform(r); });
  ASSERT_TRUE(outcome.ok()) << outcome.failure.message;
  EXPECT_EQ(outcome.response->body, "done");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A 303 turns the POST into a GET for the next hop.
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/next?x=1");
  EXPECT_EQ(*seen[1].header("Cookie"), "hop=1");
  // end=2 names no path, so it gets the folder of /next, which is /, and both cookies match the
  // root. Equal paths go oldest first, so hop precedes end.
  EXPECT_EQ(jar.header_for(server.url("/")), "hop=1; end=2");
}

TEST(CookieJar, TheRedirectLimitEndsAtTheLastAnswer) {
  RawHttpServer server([](const RecordedRequest&) { return respond(302, {{"Location", "/again"}}, ""); });
  CookieJar jar;
  Request request;
  request.url = server.url("/");
  // Three redirects allow four requests: / and then /again three times. The fourth 302 is handed
  // back as a successful outcome, whereas perform alone fails when a positive limit runs out.
  request.max_redirects = 3;
  const Outcome outcome = perform_with_jar(request, jar, [](const Request& r) { return perform(r); });
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.response->status, 302);
  EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace lumdra::http
