// What a fake keeps of each request it receives: the one record of every
// fake's servers. Each server fills what it reads; the rest stays empty.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumdra::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string host;    // the Host header without its port
  // The target up to "?": as sent, or decoded where the server decodes it
  // (the httplib-based account fakes).
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, bytes as sent
  std::string body;
  std::size_t body_size = 0;  // also where a server keeps no body (the object store's parts)
  std::string peer;           // the client's address and port: one per connection
  std::string raw;            // the whole request, head and body, where the server reads bytes itself

  // Value of the last header of that name (ASCII case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
  int count(std::string_view name) const;  // how many headers of that name
  // The decoded query value of `key`, or "" when absent.
  std::string param(std::string_view key) const;
  // Header names in order, without the ones curl adds itself.
  std::vector<std::string> header_names() const;
};

// Sets host, path (as sent) and query from the target and the Host header.
void read_target(RecordedRequest& request);
// Query pairs of a target in order, decoded.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target);
// The host of a Host header without its port.
std::string host_without_port(std::string_view host);

}  // namespace lumdra::fakes
