// What the publisher tests share: the automation-log sink, the scripted
// evaluate reply, and the picture checksum the fixture pages report.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "fakes/devtools_fake.hpp"
#include "runtime/event_sink.hpp"

namespace lumdra::publish::testing_support {

// Collects "twitter-log" events as "LEVEL message" lines.
struct Events final : runtime::EventSink {
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(m);
    if (event == "twitter-log") lines.push_back(payload["level"].get<std::string>() + " " + payload["message"].get<std::string>());
  }
  std::vector<std::string> all() {
    std::lock_guard lock(m);
    return lines;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

// Runtime.evaluate's reply carrying `value`.
inline testing::FakeDevtools::Action evaluated(const nlohmann::json& command, nlohmann::json value) {
  return testing::FakeDevtools::reply(command, {{"result", {{"type", "object"}, {"value", std::move(value)}}}});
}

inline bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex_lower(digest, size);
}

}  // namespace lumdra::publish::testing_support
