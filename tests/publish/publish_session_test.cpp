// The browser half of a publishing run against the scripted DevTools
// endpoint: which failures are logged, and a stop that breaks the tab step.
#include <gtest/gtest.h>

#include "browser/automation_control.hpp"
#include "publish/publish_session.hpp"
#include "publish/support/publisher_test_support.hpp"

namespace lumdra::publish {
namespace {

using testing::FakeDevtools;

class PublishSessionTest : public testing_support::FakeEndpointTest {
 protected:
  PublishSessionTest() : FakeEndpointTest("publish-session-test") {}
};

TEST_F(PublishSessionTest, AStopThatBreaksTheTabStepAnswersCancelledAndLogsIt) {
  fake.on_http("PUT", "/json/new", [](const FakeDevtools::HttpRequest&) {
    browser::request_automation_cancel();
    return FakeDevtools::HttpReply{500, "oops", "text/plain"};
  });
  auto client = open_publish_client(config, env);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error(), "已取消");
  EXPECT_EQ(events.all(), std::vector<std::string>{"ERROR 已取消"});
}

TEST_F(PublishSessionTest, ATabStepThatFailsOnItsOwnOnlyRejects) {
  fake.on_http("PUT", "/json/new",
               [](const FakeDevtools::HttpRequest&) { return FakeDevtools::HttpReply{500, "oops", "text/plain"}; });
  auto client = open_publish_client(config, env);
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().rfind("创建自动化标签页失败: 创建新标签页失败: ", 0), 0u) << client.error();
  EXPECT_TRUE(events.all().empty());
}

}  // namespace
}  // namespace lumdra::publish
