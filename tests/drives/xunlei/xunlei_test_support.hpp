// What the Xunlei suites share: the fake with the endpoints pointed at it,
// a standing clock, a signed-in account and the parsing of what was sent.
#pragma once

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drives/support/signin_support.hpp"
#include "fakes/account_fakes.hpp"
#include "fakes/xunlei_fake.hpp"
#include "platform/support/temp_dir.hpp"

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
      actions.push_back(Json::parse(r.body)["action"].get<std::string>());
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

// How many different ids the entries hold.
template <typename Entries>
std::size_t distinct_ids(const Entries& entries) {
  std::set<std::string> ids;
  for (const auto& entry : entries) ids.insert(entry.id);
  return ids.size();
}

// Member names of a JSON object text, in the order written.
inline std::vector<std::string> member_order(const std::string& text) {
  std::vector<std::string> names;
  const Json parsed = Json::parse(text);
  for (auto it = parsed.begin(); it != parsed.end(); ++it) names.push_back(it.key());
  return names;
}

// A throw-away CA and a certificate for the object store's loopback names.
class ObjectStoreCa {
 public:
  ObjectStoreCa() {
    std::ofstream(dir_ / "san.ext") << "subjectAltName=DNS:bkt.localhost,DNS:localhost,IP:127.0.0.1\n"
                                       "basicConstraints=CA:FALSE\n";
    const std::string script =
        "cd '" + dir_.path().string() + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=lumdra-test-ca && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=bkt.localhost && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
        "-extfile san.ext";
    ok_ = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fakes::TlsFiles tls() const { return {path("server.pem"), path("server.key")}; }

 private:
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace lumdra::testing
