// What the Xunlei suites share: the fake with the endpoints pointed at it,
// a standing clock, a signed-in account and the parsing of what was sent.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drives/support/signin_support.hpp"
#include "fakes/xunlei_fake.hpp"

namespace lumdra::testing {

struct XunleiSetup {
  explicit XunleiSetup(fakes::XunleiFakeOptions options = {})
      : fake(std::move(options)), scope(fake.endpoints()), env(test_env(clock)) {
    auto tokens = fake.issue_tokens();
    access_token = tokens.first;
    refresh_token = tokens.second;
  }

  // Requests to the captcha endpoint, and the actions they asked for.
  std::vector<std::string> captcha_actions() const {
    std::vector<std::string> actions;
    for (const auto& r : fake.requests_to("/v1/shield/captcha/init")) {
      actions.push_back(nlohmann::json::parse(r.body)["action"].get<std::string>());
    }
    return actions;
  }

  fakes::XunleiFake fake;
  EndpointsScope scope;
  ManualClock clock;
  drives::DriveHttp env;
  std::string access_token;
  std::string refresh_token;
  // A stored device id: the device sign the sign-in returned.
  std::string device_id = fakes::XunleiFake::device_sign();
};

// Member names of a JSON object text, in the order written.
inline std::vector<std::string> member_order(const std::string& text) {
  std::vector<std::string> names;
  const Json parsed = Json::parse(text);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) names.push_back(it.key());
  return names;
}

}  // namespace lumdra::testing
