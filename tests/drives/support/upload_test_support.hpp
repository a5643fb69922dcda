// What the upload suites share: files of a known pattern, and one command
// run through the real command table by the lumdra-cmd host.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace lumdra::testing {

// `size` bytes of a fixed pattern: byte i is (i * 131 + i / 2048) mod 256.
std::string pattern_bytes(std::size_t size);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

struct CommandReply {
  bool ok = false;
  Json value;  // the reply, or the error text as a JSON string
};
// `lumdra-cmd [--endpoints FILE] NAME ARGS`: the exit status says which.
CommandReply run_command(const std::string& name, const Json& args, const Json& endpoints = nullptr);

// `lumdra-fake NAME` as a child process, ended (SIGTERM) with the object.
class FakeProcess {
 public:
  explicit FakeProcess(const std::string& name);
  ~FakeProcess();
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;
  // The line it printed at start: {"fake", "address", "endpoints"}.
  const Json& started() const { return started_; }

 private:
  int pid_ = -1;
  Json started_;
};

}  // namespace lumdra::testing
