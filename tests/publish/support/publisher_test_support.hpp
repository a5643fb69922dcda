// What the publisher tests share: the automation-log sink, the fixture on a
// scripted DevTools endpoint with the frames it received, the scripted
// evaluate reply, the picture checksum the fixture pages report, and for the
// chromium runs their fixture, the fixture pages' addresses and a read-back
// on the tab.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
#include "publish/twitter/twitter_cancel.hpp"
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
// events and log lines are collected, and `config` starts "/bin/sh" with a
// profile folder named `profile` inside the test's own temporary folder, on
// the endpoint's port. The cancel flags are cleared after each test.
class FakeEndpointTest : public ::testing::Test {
 protected:
  explicit FakeEndpointTest(const std::string& profile) {
    env.events = &events;
    testing::use_clock_and_log(env, clock, console);
    config.executable_path = "/bin/sh";
    config.user_data_dir = (profile_root.path() / profile).string();
    config.debug_port = fake.port();
  }
  void TearDown() override {
    browser::reset_automation_cancel();
    publish::reset_twitter_cancel();
  }

  // The parameters of the frames of `method` the endpoint received, in order.
  std::vector<Json> frames_of(const std::string& method) const {
    std::vector<Json> out;
    for (const auto& f : fake.frames_after_enables()) {
      if (f["method"] == method) out.push_back(f["params"]);
    }
    return out;
  }

  // Keys and inserted text in order: "keyDown a", "insert a"; with
  // `since_navigation`, only those after the last Page.navigate.
  std::vector<std::string> typed(bool since_navigation = false) const {
    std::vector<std::string> out;
    for (const auto& f : fake.frames_after_enables()) {
      const std::string method = f["method"];
      if (since_navigation && method == "Page.navigate") out.clear();
      if (method == "Input.insertText") out.push_back("insert " + f["params"]["text"].get<std::string>());
      if (method == "Input.dispatchKeyEvent") {
        out.push_back(f["params"]["type"].get<std::string>() + " " + f["params"]["key"].get<std::string>());
      }
    }
    return out;
  }

  testing::TempFolder profile_root;
  testing::FakeDevtools fake;
  testing::ManualClock clock;
  testing::LogLines console;
  Events events;
  PublishEnv env;
  browser::EdgeConfig config;
};

// Runtime.evaluate's reply carrying `value`.
inline testing::FakeDevtools::Action evaluated(const Json& command, Json value) {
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
inline browser::CdpResult<Json> evaluate_awaited(browser::CdpClient& client, const std::string& expression) {
  return client.send_command("Runtime.evaluate",
                             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
}

// A publisher run against headless chromium on the fixture pages: the browser
// (the test is skipped when /usr/bin/chromium is absent), a temporary folder
// for pictures, and the run's env on a manual clock. Once the publisher has
// asked its tab to navigate, each of its pauses lasts, in real time, until
// the tab shows the new document loaded with its timers run
// (fixtures/settle.js), so the next step meets the page as a long pause
// would leave it.
class ChromiumPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::chromium_available()) GTEST_SKIP() << "no /usr/bin/chromium";
    browser::clear_active_tab();
    chromium.emplace();
    ASSERT_TRUE(chromium->started()) << chromium->failure();
    testing::use_clock_and_log(env, clock, console);
    // The DevTools client announces each navigation it sends.
    env.cdp.log = [this, sink = env.cdp.log](const std::string& line) {
      if (line.rfind("[CDP Client] 导航到: ", 0) == 0) ++navigations_;
      sink(line);
    };
    clock.on_sleep([this](browser::Millis) { wait_for_settled_page(); });
  }

  // Writes `bytes` to the file `name` in the temporary folder; its path.
  std::filesystem::path picture_file(const std::string& name, const std::string& bytes) const {
    const auto path = folder.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  browser::EdgeConfig edge_config() const { return testing::chromium_config(*chromium); }

  // What `expression` gives, its promise awaited, on the tab the publisher
  // worked in, read through a client of the test's own; null after a failure.
  Json page_value(const std::string& expression) {
    if (!reader_) {
      const auto tab = active_tab_address(*chromium);
      if (!tab) {
        ADD_FAILURE() << "the publisher left no active tab";
        return nullptr;
      }
      auto client = browser::cdp_connect(*tab, env.cdp);
      if (!client) {
        ADD_FAILURE() << "reading the tab: " << client.error().display();
        return nullptr;
      }
      reader_ = client.value();
    }
    auto value = evaluate_awaited(*reader_, expression);
    if (!value) {
      ADD_FAILURE() << expression << ": " << value.error().display();
      return nullptr;
    }
    return value.value()["result"]["result"]["value"];
  }

  std::optional<testing::ChromiumInstance> chromium;
  testing::TempFolder folder;
  testing::ManualClock clock;
  testing::LogLines console;
  PublishEnv env;

 private:
  // Blocks, with a hang guard, until the publisher's tab answers
  // window.settled() on the document of its last navigation; nothing to wait
  // for before the first.
  void wait_for_settled_page() {
    const int requested = navigations_.load();
    const auto tab = browser::get_active_tab();
    if (requested == 0 || !tab || tab->port != chromium->port()) return;
    if (!watcher_ || watched_tab_ != tab->tab_id || watcher_->closed()) {
      browser::CdpOptions options;  // on the real clock, quiet
      options.settle = browser::Millis(0);
      options.log = [](const std::string&) {};
      auto client = browser::cdp_connect(*active_tab_address(*chromium), options);
      if (!client) {
        ADD_FAILURE() << "watching the tab: " << client.error().display();
        return;
      }
      watcher_ = client.value();
      watched_tab_ = tab->tab_id;
    }
    // A document that settled is marked; after a further navigation only an
    // unmarked one counts. Before the new document replaces the old one, or
    // while it does, the answer is false or an error: ask again.
    const std::string fresh = requested > settled_at_ ? "window.__lumdraSettled === undefined" : "true";
    const std::string expression = "window.settled && " + fresh +
                                   " ? window.settled().then(() => (window.__lumdraSettled = true)) : false";
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string last;
    while (std::chrono::steady_clock::now() < guard) {
      auto settled = evaluate_awaited(*watcher_, expression);
      if (settled && settled.value()["result"]["result"]["value"] == true) {
        settled_at_ = requested;
        return;
      }
      last = settled ? settled.value().dump() : settled.error().display();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the page did not settle: " << last;
  }

  std::shared_ptr<browser::CdpClient> reader_;
  std::atomic<int> navigations_{0};
  int settled_at_ = 0;  // the navigations requested when the page last settled
  std::shared_ptr<browser::CdpClient> watcher_;
  std::string watched_tab_;
};

}  // namespace lumdra::publish::testing_support
