// lumdra-fake as the browser tests run it: every served-fake row starts by
// its name, and stops however soon after its start; what no row serves is
// refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drives/support/upload_test_support.hpp"
#include "drives/xunlei/xunlei_test_support.hpp"
#include "fakes/served_fakes.hpp"

namespace {

struct Ran {
  int status = -1;
  std::string output;  // standard output and error
};

Ran run(const std::string& args) {
  Ran r;
  FILE* p = ::popen((LUMDRA_BUILD_DIR "/lumdra-fake " + args + " 2>&1 </dev/null").c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The names the usage line lists: "usage: lumdra-fake a|b|c [--tls CERT KEY]".
std::vector<std::string> listed_names() {
  const std::string usage = run("").output;
  const auto from = usage.find("lumdra-fake ") + 12;
  std::stringstream names(usage.substr(from, usage.find(' ', from) - from));
  std::vector<std::string> out;
  for (std::string name; std::getline(names, name, '|');) out.push_back(name);
  return out;
}

TEST(LumdraFake, EveryListedFakeStartsByItsName) {
  const auto names = listed_names();
  for (const char* expected : {"ai", "baidu", "quark", "uc", "xunlei", "xunlei-store", "store-sink"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  for (const auto& name : names) {
    std::optional<lumdra::testing::FakeProcess> fake;
    try {
      fake.emplace(name);
    } catch (const std::runtime_error&) {
      // A fake that speaks TLS only says so without --tls.
      EXPECT_NE(run(name).output.find("speaks TLS only"), std::string::npos) << name;
      continue;
    }
    const auto& line = fake->started();
    EXPECT_EQ(line.at("fake"), name);
    EXPECT_TRUE(line.at("address").get<std::string>().starts_with("http://127.0.0.1:")) << line.dump();
    // An object store has no endpoint role: an upload names its endpoint.
    if (line.contains("endpoint")) {
      EXPECT_TRUE(line.at("endpoint").get<std::string>().starts_with("localhost:")) << line.dump();
      continue;
    }
    EXPECT_FALSE(line.at("endpoints").at("roles").empty()) << line.dump();
  }
}

// A stop that comes at once after the start line is taken: each row starts
// and stops a few hundred times in this process, as lumdra-fake does between
// its line and SIGTERM. A lost stop hangs the join, so the run has a
// generous guard that names the fake instead of holding the suite.
TEST(LumdraFake, EveryFakeStopsRightAfterItStarts) {
  lumdra::testing::ObjectStoreCa ca;
  ASSERT_TRUE(ca.ok()) << "openssl could not make the test certificates";
  const lumdra::fakes::TlsFiles tls = ca.tls();
  const auto& rows = lumdra::fakes::served_fakes();
  std::vector<std::string> here;
  for (const auto& row : rows) here.push_back(row.name);
  for (const auto& name : listed_names()) {
    EXPECT_NE(std::find(here.begin(), here.end(), name), here.end()) << name << " is not linked into this suite";
  }

  std::string current;
  std::mutex current_mutex;
  auto cycles = std::async(std::launch::async, [&] {
    for (const auto& row : rows) {
      {
        std::lock_guard lock(current_mutex);
        current = row.name;
      }
      const lumdra::fakes::TlsFiles* files = row.tls == lumdra::fakes::TlsUse::required ? &tls : nullptr;
      for (int i = 0; i < 300; ++i) {
        auto served = row.start(files);
        if (served.stop) served.stop();
      }
    }
  });
  if (cycles.wait_for(std::chrono::minutes(4)) != std::future_status::ready) {
    std::lock_guard lock(current_mutex);
    std::cerr << "the " << current << " fake did not stop after its start" << std::endl;
    std::_Exit(1);
  }
  cycles.get();
}

TEST(LumdraFake, RefusesWhatNoRowServes) {
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"", "usage: lumdra-fake "},
      {"nothing-of-that-name", "unknown fake \"nothing-of-that-name\""},
      {"xunlei --tls cert.pem key.pem", "the xunlei fake speaks plain HTTP only"},
      {"xunlei-store", "the xunlei-store fake speaks TLS only (--tls CERT KEY)"},
  };
  for (const auto& c : cases) {
    const Ran r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
}

}  // namespace
