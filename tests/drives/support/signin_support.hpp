// What the sign-in suites share: endpoint overrides that end with the test,
// an environment with a settable clock, and reply records as JSON text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "drives/common/drive_http.hpp"
#include "http/endpoints.hpp"

namespace lumdra::testing {

// Lays `overrides` over the endpoints table until the scope ends.
class EndpointsScope {
 public:
  explicit EndpointsScope(const Json& overrides);
  ~EndpointsScope() { http::reset_endpoints(); }
  EndpointsScope(const EndpointsScope&) = delete;
  EndpointsScope& operator=(const EndpointsScope&) = delete;
};

// A clock that stands still until moved.
struct ManualClock {
  std::atomic<std::int64_t> unix_ms{1'700'000'000'000};
  void advance_seconds(std::int64_t s) { unix_ms += s * 1000; }
};

// The default environment with `clock` and a short time-out.
drives::DriveHttp test_env(ManualClock& clock, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Compact JSON of a reply record.
template <class T>
std::string json_text(const T& record) {
  const Json j = record;
  return j.dump();
}

// `json` in a JSONP callback.
inline std::string jsonp(const std::string& json, const std::string& callback = "cb") {
  return callback + "(" + json + ")";
}

}  // namespace lumdra::testing
