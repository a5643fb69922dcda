// The router with the program's way of starting calls: a slow sync command
// holds only the sync commands behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/command_registry.hpp"
#include "ipc/command_table.hpp"
#include "shell/command_router.hpp"

namespace lumdra::shell {
namespace {

using namespace std::chrono_literals;

// The slow body holds the serial worker until the test lets it go (or 10 s
// pass, so a failing test still ends).
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> answers;  // command names, in answer order
};
Gate gate;

void reset_gate() {
  std::lock_guard lock(gate.mutex);
  gate.open = false;
  gate.answers.clear();
}

std::string slow_sync_body() {
  std::unique_lock lock(gate.mutex);
  gate.cv.wait_for(lock, 10s, [] { return gate.open; });
  return "slow";
}
// A sync body whose long part, run elsewhere, waits for the same gate.
Result<ipc::LaterReply<std::string>> long_part_body() {
  return ipc::LaterReply<std::string>{[]() -> Result<std::string> { return slow_sync_body(); }};
}
std::string fast_async_body() { return "async"; }
std::string fast_sync_body() { return "sync"; }

constexpr ipc::CommandRow kRows[] = {
    ipc::sync_command<&slow_sync_body>("slow_sync_command", ""),
    ipc::async_command<&fast_async_body>("fast_async_command", ""),
    ipc::sync_command<&fast_sync_body>("fast_sync_command", ""),
    ipc::sync_command<&long_part_body>("long_part_command", ""),
};

const ipc::CommandRegistry& registry() {
  static const ipc::CommandRegistry r(kRows);
  return r;
}

ipc::Invocation call_of(const std::string& name) {
  ipc::Invocation call;
  call.command = name;
  call.responder = ipc::Responder([name](bool, std::string) {
    {
      std::lock_guard lock(gate.mutex);
      gate.answers.push_back(name);
    }
    gate.cv.notify_all();
  });
  return call;
}

TEST(CommandRouter, StartsAnAsyncCommandAtOnceWhileASlowSyncCommandRuns) {
  reset_gate();
  const CommandRouter router([](ipc::Invocation& call) { return registry().start(call); });
  router.route(call_of("slow_sync_command"));
  router.route(call_of("fast_async_command"));
  router.route(call_of("fast_sync_command"));

  std::unique_lock lock(gate.mutex);
  // Generous for a loaded machine; the slow body would hold it 10 s.
  const bool async_answered =
      gate.cv.wait_for(lock, 1s, [] { return !gate.answers.empty(); });
  EXPECT_TRUE(async_answered) << "the async call waited behind the slow sync call";
  EXPECT_EQ(gate.answers, std::vector<std::string>{"fast_async_command"});

  gate.open = true;
  gate.cv.notify_all();
  gate.cv.wait_for(lock, 20s, [] { return gate.answers.size() == 3; });
  // Sync calls keep their order behind the slow one.
  EXPECT_EQ(gate.answers, (std::vector<std::string>{"fast_async_command", "slow_sync_command", "fast_sync_command"}));
}

TEST(CommandRouter, ASyncCommandsLongPartHoldsNoLaterSyncCommand) {
  reset_gate();
  const CommandRouter router([](ipc::Invocation& call) { return registry().start(call); });
  router.route(call_of("long_part_command"));
  router.route(call_of("fast_sync_command"));
  router.route(call_of("fast_sync_command"));

  std::unique_lock lock(gate.mutex);
  // Generous for a loaded machine; behind the long part they would wait 10 s.
  gate.cv.wait_for(lock, 5s, [] { return gate.answers.size() == 2; });
  EXPECT_EQ(gate.answers, (std::vector<std::string>{"fast_sync_command", "fast_sync_command"}));

  gate.open = true;
  gate.cv.notify_all();
  gate.cv.wait_for(lock, 20s, [] { return gate.answers.size() == 3; });
  EXPECT_EQ(gate.answers, (std::vector<std::string>{"fast_sync_command", "fast_sync_command", "long_part_command"}));
}

TEST(CommandRouter, RejectsANameNoRowHas) {
  const CommandRouter router([](ipc::Invocation& call) { return registry().start(call); });
  std::mutex mutex;
  std::condition_variable cv;
  std::string rejection;
  ipc::Invocation call;
  call.command = "no_such_command";
  call.responder = ipc::Responder([&](bool ok, std::string json) {
    std::lock_guard lock(mutex);
    rejection = ok ? "resolved" : json;
    cv.notify_all();
  });
  router.route(std::move(call));
  std::unique_lock lock(mutex);
  cv.wait_for(lock, 10s, [&] { return !rejection.empty(); });
  EXPECT_EQ(rejection, R"("Command no_such_command not found")");
}

}  // namespace
}  // namespace lumdra::shell
