/*
 * Keeps the cookies of one client and runs a request through them, redirect by redirect. curl's
 * URL parser splits each URL into scheme, host and path, and cookie matching works on those parts
 * alone. perform_with_jar asks header_for for a hop's cookies, sends the hop, and passes the
 * Set-Cookie values of the response to store before it moves on, so a cookie set by a redirect is
 * there for the next hop. Cookie expiry follows the jar's clock, while the time limit of a chain
 * runs on the steady clock.
 */
#include "http/cookie_jar.hpp"

#include "base/ascii.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

namespace lumdra::http {
namespace {


struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Copies the text before freeing curl's buffer. A missing part and a failed read look the same to
// callers, which test with empty().
std::string url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

// A loose test: a bracketed host, or digits and dots alone. It bars suffix matching, or a domain
// made of an address's last octets would match the whole address.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// RFC 6265 5.1.3.
bool domain_match(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (is_ip_address(host) || host.size() <= domain.size()) return false;
  // The suffix must start right after a dot. For the domain b.c (3 characters), host a.b.c (5) has
  // its dot at index 1, while ab.c (4) has an "a" at index 0. The length test above keeps the
  // index in range.
  return host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 5.1.4.
std::string default_path(std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') return "/";
  // The path up to its last slash, without it: "/a/b/c" gives "/a/b", and "/x" gives "/".
  const auto last = request_path.rfind('/');
  if (last == 0) return "/";
  return std::string(request_path.substr(0, last));
}

bool path_match(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The prefix must end at a segment border: "/docs" covers "/docs/a" but not "/docsets". The
  // request path is longer here, since equal paths returned above, so the index is valid.
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// Max-Age: an optional "-" and digits; anything else is ignored.
std::optional<std::int64_t> parse_max_age(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  for (const char c : text) {
    // Saturates before n * 10 + 9 could overflow. The test is a little early: 922337203685477580
    // saturates whatever digit follows. As n never exceeds INT64_MAX, negating it below cannot
    // overflow.
    if (n > (INT64_MAX - 9) / 10) return negative ? INT64_MIN : INT64_MAX;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

}  // namespace

std::optional<CookieUrl> cookie_url(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  // Without a default-scheme flag curl rejects a URL that has no scheme, so relative references
  // end here.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CookieUrl parts;
  parts.scheme = ascii::to_lower(url_part(u.get(), CURLUPART_SCHEME));
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  parts.host = ascii::to_lower(url_part(u.get(), CURLUPART_HOST));
  if (parts.host.empty()) return std::nullopt;
  parts.path = url_part(u.get(), CURLUPART_PATH);
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

std::string resolve_url(std::string_view base, std::string_view location) {
  UrlHandle u(curl_url());
  if (!u) return "";
  const std::string b(base);
  const std::string l(location);
  if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return "";
  // Setting a URL on a handle that already holds one resolves it against the first: base path
  // "/a/b" with location "c" gives "/a/c".
  if (curl_url_set(u.get(), CURLUPART_URL, l.c_str(), CURLU_URLENCODE) != CURLUE_OK) return "";
  UrlHandle fragmentless(curl_url_dup(u.get()));
  curl_url_set(fragmentless.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return url_part(fragmentless.get(), CURLUPART_URL);
}

CookieJar::CookieJar(Clock clock) : clock_(std::move(clock)) {}

std::int64_t CookieJar::now() const {
  if (clock_) return clock_();
  return static_cast<std::int64_t>(std::time(nullptr));
}

bool CookieJar::store(std::string_view url, std::string_view set_cookie) {
  const auto origin = cookie_url(url);
  if (!origin) return false;

  // RFC 6265 5.2: the name-value pair, then the attributes.
  const auto semi = set_cookie.find(';');
  const std::string_view pair = set_cookie.substr(0, semi);
  // Splits at the first "=", so "a=b=c" is the name "a" with the value "b=c".
  const auto eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  Cookie cookie;
  cookie.name = std::string(ascii::trim_ows(pair.substr(0, eq)));
  cookie.value = std::string(ascii::trim_ows(pair.substr(eq + 1)));
  if (cookie.name.empty()) return false;

  std::optional<std::int64_t> max_age;
  std::optional<std::int64_t> expires;
  std::string domain;
  std::string path;
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : set_cookie.substr(semi + 1);
  // The last usable attribute of a kind wins. An unreadable Max-Age or Expires, or an empty
  // Domain, leaves the earlier one standing, but a Path without a leading slash resets it to the
  // default.
  while (!rest.empty()) {
    const auto next = rest.find(';');
    const std::string_view attribute = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    const auto aeq = attribute.find('=');
    const std::string_view name = ascii::trim_ows(attribute.substr(0, aeq));
    const std::string_view value = aeq == std::string_view::npos ? std::string_view{} : ascii::trim_ows(attribute.substr(aeq + 1));
    if (ascii::iequals(name, "expires")) {
      const std::string date(value);
      const time_t parsed = curl_getdate(date.c_str(), nullptr);
      if (parsed != -1) expires = static_cast<std::int64_t>(parsed);
    } else if (ascii::iequals(name, "max-age")) {
      if (const auto seconds = parse_max_age(value)) max_age = seconds;
    } else if (ascii::iequals(name, "domain")) {
      if (!value.empty()) domain = ascii::to_lower(value.starts_with('.') ? value.substr(1) : value);
    } else if (ascii::iequals(name, "path")) {
      path = !value.empty() && value.front() == '/' ? std::string(value) : std::string();
    } else if (ascii::iequals(name, "secure")) {
      cookie.secure = true;
    }
  }

  // RFC 6265 5.3.
  const std::int64_t at = now();
  // Max-Age beats Expires in whatever order they came. At time 1000, Max-Age=60 expires at 1060;
  // zero or less expires at once, and a sum past INT64_MAX is capped. With neither attribute the
  // cookie keeps its INT64_MAX default.
  if (max_age) {
    cookie.expires = *max_age <= 0 ? INT64_MIN : (*max_age > INT64_MAX - at ? INT64_MAX : at + *max_age);
  } else if (expires) {
    cookie.expires = *expires;
  }
  if (!domain.empty()) {
    if (!domain_match(origin->host, domain)) return false;
    cookie.host_only = false;
    cookie.domain = domain;
  } else {
    cookie.domain = origin->host;
  }
  cookie.path = path.empty() ? default_path(origin->path) : path;

  // host_only is not part of the identity, so a cookie with a Domain replaces a host-only one of
  // the same name, domain and path.
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (same != cookies_.end()) {
    // A replaced cookie keeps its place in the header order.
    cookie.created = same->created;
    cookies_.erase(same);
  } else {
    cookie.created = next_created_++;
  }
  if (cookie.expires <= at) return true;  // an expired cookie only removes its namesake
  cookies_.push_back(std::move(cookie));
  return true;
}

std::string CookieJar::header_for(std::string_view url) const {
  const auto target = cookie_url(url);
  if (!target) return "";
  const std::int64_t at = now();
  std::vector<const Cookie*> chosen;
  for (const auto& c : cookies_) {
    // Expired cookies are passed over, not erased: this method is const.
    if (c.expires <= at) continue;
    if (c.host_only ? target->host != c.domain : !domain_match(target->host, c.domain)) continue;
    if (!path_match(target->path, c.path)) continue;
    if (c.secure && target->scheme != "https") continue;
    chosen.push_back(&c);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string header;
  for (const Cookie* c : chosen) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

Outcome perform_with_jar(Request request, CookieJar& jar, const SendFunction& send) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = request.timeout.count() > 0;
  const auto deadline = Clock::now() + request.timeout;
  const int max_redirects = std::max(request.max_redirects, 0);
  const std::vector<Header> caller_headers = request.headers;
  for (int hop = 0;; ++hop) {
    // `request` carries what lasts from hop to hop (URL, method, body); `sent` adds what holds for
    // this hop only. Its redirect limit of 0 brings each redirect back to this loop.
    Request sent = request;
    sent.max_redirects = 0;
    sent.headers = caller_headers;
    if (const std::string cookies = jar.header_for(request.url); !cookies.empty()) {
      sent.headers.push_back(Header{"Cookie", cookies});
    }
    if (bounded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The cast cuts fractions of a millisecond, so 0.4 ms left counts as 0. That must end the
      // chain here, because perform takes a timeout of 0 as no limit.
      if (left.count() <= 0) {
        Outcome late;
        late.failure = FailureInfo{Failure::timeout, "Operation timed out after " +
                                                         std::to_string(request.timeout.count()) + " milliseconds"};
        return late;
      }
      sent.timeout = left;
    }
    Outcome outcome = send(sent);
    if (!outcome.ok()) return outcome;
    const Response& response = *outcome.response;
    for (const auto& header : response.headers) {
      if (ascii::iequals(header.name, "set-cookie")) jar.store(request.url, header.value);
    }
    const int status = response.status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const std::string* location = find_header(response.headers, "location");
    // A redirect past the limit is returned as an ordinary response. With max_redirects 2, hops 0
    // and 1 may continue and hop 2 is the last, three requests at most.
    if (!redirect || !location || hop >= max_redirects) return outcome;
    const std::string next = resolve_url(request.url, *location);
    if (next.empty() || !cookie_url(next)) return outcome;
    // The change is made in `request`, so later hops stay GET as well. A 307 or 308 keeps method
    // and body.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.reset();
    }
    request.url = next;
  }
}

}  // namespace lumdra::http
