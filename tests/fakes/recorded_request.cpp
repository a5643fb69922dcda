/*
 * Looks up headers and query values in a recorded request, and derives its path, query and host
 * from the target and headers. read_target does the deriving through query_pairs and
 * host_without_port, so target and headers must be filled first. Header names match regardless of
 * ASCII case, query keys exactly.
 */
#include "fakes/recorded_request.hpp"

#include <httplib.h>

#include "base/ascii.hpp"

namespace lumdra::fakes {

const std::string* RecordedRequest::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (ascii::iequals(it->first, name)) return &it->second;
  }
  return nullptr;
}

int RecordedRequest::count(std::string_view name) const {
  int n = 0;
  for (const auto& [key, value] : headers) n += ascii::iequals(key, name) ? 1 : 0;
  return n;
}

std::string RecordedRequest::param(std::string_view key) const {
  // The first of several equal keys wins, whereas header() returns the last.
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    if (ascii::iequals(name, "Host") || ascii::iequals(name, "Accept") || ascii::iequals(name, "Content-Length") ||
        ascii::iequals(name, "Accept-Encoding")) {
      continue;
    }
    names.push_back(name);
  }
  return names;
}

void read_target(RecordedRequest& request) {
  request.path = request.target.substr(0, request.target.find('?'));
  request.query = query_pairs(request.target);
  const std::string* host = request.header("Host");
  request.host = host ? host_without_port(*host) : "";
}

// "/f?a=1&b&c=x+y" gives (a, 1), (b, empty) and (c, "x y").
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return pairs;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const auto eq = item.find('=');
    const std::string key(item.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? "" : std::string(item.substr(eq + 1));
    // Decoding comes after the split, so an escaped %26 or %3D stays inside its key or value.
    pairs.emplace_back(httplib::detail::decode_url(key, true), httplib::detail::decode_url(value, true));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return pairs;
}

std::string host_without_port(std::string_view host) {
  // An IPv6 literal has colons of its own, so the cut is at the bracket: "[::1]:8080" gives
  // "[::1]".
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

}  // namespace lumdra::fakes
