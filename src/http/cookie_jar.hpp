// A small RFC 6265 cookie store for one client, and the request function
// that goes through it: host-only and domain cookies, Path, Secure, Max-Age
// and Expires. Ports play no part (as in browsers); there is no public-suffix
// list. Not thread-safe: one jar belongs to one call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/curl_client.hpp"

namespace lumdra::http {

// The parts of an absolute http(s) URL that cookies look at.
struct CookieUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address keeps its brackets
  std::string path;    // "/" when the URL has none
};
// Empty result when `url` is not an absolute http(s) URL.
std::optional<CookieUrl> cookie_url(std::string_view url);

// `location` resolved against `base` (absolute, or "" when it cannot be).
std::string resolve_url(std::string_view base, std::string_view location);

class CookieJar {
 public:
  // Unix seconds; expiry is judged by it.
  using Clock = std::function<std::int64_t()>;
  explicit CookieJar(Clock clock = nullptr);

  // Takes in one Set-Cookie value received from `url`. False when the value
  // was refused (no "=", empty name, a Domain the host does not match, a URL
  // that is not http(s)). An expired cookie removes its namesake.
  bool store(std::string_view url, std::string_view set_cookie);

  // The Cookie header value for a request to `url`: "a=1; b=2", longer paths
  // first, then older cookies first; "" when no cookie applies.
  std::string header_for(std::string_view url) const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool host_only = true;
    bool secure = false;
    std::int64_t expires = INT64_MAX;  // Unix seconds
    std::uint64_t created = 0;         // order of first creation
  };
  std::int64_t now() const;

  Clock clock_;
  std::vector<Cookie> cookies_;
  std::uint64_t next_created_ = 0;
};

using SendFunction = std::function<Outcome(const Request&)>;

// Sends `request` through `jar`: each hop carries the jar's Cookie header
// (after the caller's headers), every response's Set-Cookie values go into
// the jar, and redirects are followed here, at most request.max_redirects,
// so cookies set on a redirect count. A 303, or a 301/302 after a POST,
// continues as a GET without body. request.timeout bounds the whole chain.
Outcome perform_with_jar(Request request, CookieJar& jar, const SendFunction& send);

}  // namespace lumdra::http
