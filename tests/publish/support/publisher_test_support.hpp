// What the publisher tests share: the automation-log sink, the fixture on a
// scripted DevTools endpoint, the scripted evaluate reply, the picture checksum the fixture pages report, and for the
// chromium runs the fixture pages' addresses and a read-back on the tab.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "browser/automation_control.hpp"
#include "browser/cdp_client.hpp"
#include "browser/devtools_http.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"
#include "publish/publish_session.hpp"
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

// A test against the scripted DevTools endpoint on a manual clock: the run's
// events and log lines are collected, and `config` starts "/bin/sh" with the
// profile folder `profile` on the endpoint's port. The cancel flags are
// cleared after each test.
class FakeEndpointTest : public ::testing::Test {
 protected:
  explicit FakeEndpointTest(const std::string& profile) {
    env.events = &events;
    testing::use_clock_and_log(env, clock, console);
    config.executable_path = "/bin/sh";
    config.user_data_dir = profile;
    config.debug_port = fake.port();
  }
  void TearDown() override {
    browser::reset_automation_cancel();
    browser::reset_twitter_cancel();
  }

  testing::FakeDevtools fake;
  testing::ManualClock clock;
  testing::LogLines console;
  Events events;
  PublishEnv env;
  browser::EdgeConfig config;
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

// The file:// address of a page under tests/publish/fixtures.
inline std::string fixture_page(const std::string& name) {
  return "file://" + (std::filesystem::path(LUMDRA_SOURCE_DIR) / "tests/publish/fixtures" / name).string();
}

// The DevTools address of the tab the publisher worked in.
inline std::optional<std::string> active_tab_address(const testing::ChromiumInstance& chromium) {
  const auto tab = browser::get_active_tab();
  if (!tab) return std::nullopt;
  return "ws://127.0.0.1:" + std::to_string(chromium.port()) + "/devtools/page/" + tab->tab_id;
}

// Runtime.evaluate of `expression`, its promise awaited, returned by value.
inline browser::CdpResult<nlohmann::json> evaluate_awaited(browser::CdpClient& client, const std::string& expression) {
  return client.send_command("Runtime.evaluate",
                             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
}

}  // namespace lumdra::publish::testing_support
