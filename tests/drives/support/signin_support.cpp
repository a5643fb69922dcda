/*
 * Lays endpoint overrides for a scope, throwing if they are refused, and builds a drive
 * environment whose time comes from a test's clock.
 */
#include "drives/support/signin_support.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace lumdra::testing {

EndpointsScope::EndpointsScope(const Json& overrides) {
  const auto applied = http::override_endpoints(overrides);
  if (!applied.ok()) throw std::runtime_error(applied.error());
}

drives::DriveHttp test_env(ManualClock& clock, std::chrono::milliseconds timeout) {
  drives::DriveHttp env;
  // Holds a reference, so the clock must outlive the environment.
  env.unix_ms = [&clock] { return clock.unix_ms.load(); };
  env.request_timeout = timeout;
  return env;
}

}  // namespace lumdra::testing
