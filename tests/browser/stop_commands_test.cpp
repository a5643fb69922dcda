// The stop commands as the page calls them: through the program's command
// table, against the fake DevTools endpoint.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.hpp"
#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "common/fake_mediator.hpp"
#include "fakes/devtools_fake.hpp"
#include "ipc/invocation.hpp"
#include "publish/twitter/twitter_cancel.hpp"

namespace lumdra::browser {
namespace {

// Sends a command by name through the dispatcher and waits up to 30 seconds for its responder to
// fulfil a promise, returning the success flag and the JSON text. The test then compares that
// answer with the effects: two process-wide cancel flags, the single remembered tab and the
// requests the fake received. Because this state carries over from one command to the next, the
// order of the calls matters.
std::pair<bool, std::string> call(testing::FakeMediator& mediator, const std::string& command) {
  std::promise<std::pair<bool, std::string>> answered;
  ipc::Invocation invocation;
  invocation.command = command;
  invocation.args_json = "{}";
  invocation.app = &mediator;
  invocation.origin = "lumdra://localhost";
  invocation.responder = ipc::Responder([&](bool ok, std::string json) { answered.set_value({ok, std::move(json)}); });
  EXPECT_TRUE(app::dispatch_command(invocation));
  auto future = answered.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return future.get();
}

TEST(StopCommands, AnswerNullSetTheFlagsAndCloseOnlyWhatTheyShould) {
  testing::FakeMediator mediator;
  testing::FakeDevtools fake;
  reset_automation_cancel();
  publish::reset_twitter_cancel();

  set_active_tab("PAGE1", fake.port());
  EXPECT_EQ(call(mediator, "browser_automation_cancel"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(automation_cancelled());
  EXPECT_TRUE(fake.http_requests().empty());

  EXPECT_EQ(call(mediator, "browser_automation_stop"), std::make_pair(true, std::string("null")));
  ASSERT_EQ(fake.http_requests().size(), 1u);
  EXPECT_EQ(fake.http_requests()[0].target, "/json/close/PAGE1");
  EXPECT_FALSE(publish::twitter_cancelled());

  // The earlier commands left this flag set; clearing it proves that twitter_cancel_publish sets
  // it by itself.
  reset_automation_cancel();
  // The fake has no such tab, so the close cannot succeed, yet the command still answers null and
  // the tab is forgotten.
  set_active_tab("GONE", fake.port());
  EXPECT_EQ(call(mediator, "twitter_cancel_publish"), std::make_pair(true, std::string("null")));
  EXPECT_TRUE(publish::twitter_cancelled());
  EXPECT_TRUE(automation_cancelled());
  EXPECT_FALSE(get_active_tab());
  reset_automation_cancel();
  publish::reset_twitter_cancel();
}

}  // namespace
}  // namespace lumdra::browser
