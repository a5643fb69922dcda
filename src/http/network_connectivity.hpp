// test_network_connectivity: times one GET of the maker's site test address
// and reports whether a 200 came back. Every network outcome is reported in
// the result; nothing is retried.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace lumdra::http {

struct NetworkTestResult {
  bool success = false;  // a response with status 200 arrived
  std::string url;
  std::optional<std::uint16_t> status_code;  // empty when no response arrived
  // Empty on 200; the body text on another status; the transport's error
  // text when no response arrived.
  std::optional<std::string> error;
  std::uint64_t response_time_ms = 0;  // until the response head, or the failure
};

// {"success", "url", "status_code", "error", "response_time_ms"}
void to_json(Json& j, const NetworkTestResult& result);

// One GET of `url` with a total time limit of `timeout`.
NetworkTestResult probe_connectivity(const std::string& url, std::chrono::milliseconds timeout);

// The command: the maker_site endpoint's "/wp-json/lumdra/v1/test", 10 s.
Result<NetworkTestResult> test_network_connectivity();

}  // namespace lumdra::http
