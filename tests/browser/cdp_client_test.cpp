// The DevTools client against the scripted fake endpoint: ids, replies,
// errors, dropped frames, deadlines, cancels and closed sockets.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"
#include "browser/cdp_client.hpp"
#include "fakes/chromium_instance.hpp"
#include "fakes/devtools_fake.hpp"
#include "fakes/manual_clock.hpp"

namespace lumdra::browser {
namespace {

using testing::FakeDevtools;
using testing::LogLines;
using testing::ManualClock;

class CdpClientTest : public ::testing::Test {
 protected:
  // The cancel flag is shared by the whole process, and a flag left set by another test would make
  // commands here fail before they are sent.
  void SetUp() override { reset_automation_cancel(); }
  void TearDown() override { reset_automation_cancel(); }

  // The options point at the fixture's clock and log, so a client must not outlive the test that
  // made it. ASSERT macros cannot be used in a function that returns a value; a failed connect is
  // therefore recorded with EXPECT and returned as null, and callers assert on the pointer before
  // using it.
  std::shared_ptr<CdpClient> connect() {
    CdpOptions options;
    options.clock = &clock;
    options.log = log.sink();
    auto client = cdp_connect(fake.ws_url(), options);
    EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error().display());
    return client.ok() ? client.value() : nullptr;
  }

  FakeDevtools fake;
  ManualClock clock;
  LogLines log;
};

TEST_F(CdpClientTest, EnablesTakeIdsOneToThreeAndTheFirstCommandFour) {
  auto client = connect();
  ASSERT_TRUE(client);
  auto reply = client->send_command("Page.navigate", {{"url", "about:blank"}});
  ASSERT_TRUE(reply.ok());
  // Connecting has already sent three enables, so one command makes four frames. Other tests here
  // rely on this when they expect id 4 for their first command.
  const auto frames = fake.frames();
  ASSERT_EQ(frames.size(), 4u);
  const char* methods[] = {"Runtime.enable", "Page.enable", "DOM.enable", "Page.navigate"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i]["id"], i + 1);
    EXPECT_EQ(frames[i]["method"], methods[i]);
  }
  // The enables carry an empty params object; the member is not left out.
  EXPECT_EQ(frames[0]["params"], Json::object());
  EXPECT_EQ(frames[3]["params"], Json({{"url", "about:blank"}}));
  // The pause before the enables.
  EXPECT_EQ(clock.sleeps().front(), Millis(500));
}

TEST_F(CdpClientTest, RepliesAreGivenWholeAndErrorMembersFail) {
  // The presence of "error" decides, not its value: a null error still fails, and an error beside
  // a result wins over it. A reply with neither member succeeds. The error text lists members by
  // name, so "code" comes before "message" although the first error row gives them the other way
  // round.
  struct Case {
    Json answer;  // the reply's members besides "id"
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {{{"result", Json::object()}}, true, ""},
      {Json::object(), true, ""},
      {{{"error", {{"message", "x"}, {"code", -32601}}}}, false, R"(CDP 错误: {"code":-32601,"message":"x"})"},
      {{{"error", nullptr}}, false, "CDP 错误: null"},
      {{{"error", {{"code", 1}}}, {"result", {{"a", 1}}}}, false, R"(CDP 错误: {"code":1})"},
  };
  for (const auto& c : cases) {
    // Each round replaces the handler with one for its own case and connects anew. Ids start again
    // with every client, which is why the expected id below is 4 in each round.
    fake.on_method("Test.method", [&](const Json& command) {
      Json frame = c.answer;
      frame["id"] = command["id"];
      return FakeDevtools::Action{{frame.dump()}, false};
    });
    auto client = connect();
    ASSERT_TRUE(client);
    auto reply = client->send_command("Test.method");
    ASSERT_EQ(reply.ok(), c.ok) << c.answer.dump();
    if (c.ok) {
      Json expected = c.answer;
      expected["id"] = 4;
      EXPECT_EQ(reply.value(), expected);
    } else {
      EXPECT_EQ(reply.error().kind, CdpError::Kind::ProtocolError);
      EXPECT_EQ(reply.error().text, c.text);
    }
  }
}

TEST_F(CdpClientTest, MalformedFramesAndEventsAreDroppedAndLaterRepliesStillArrive) {
  // Five frames come before the real reply: text that is not JSON, the right id as a string, an
  // unknown id, a fractional id and an event without an id. If "4" were taken for 4, the command
  // would return "wrong" instead of "right".
  fake.on_method("Test.method", [](const Json& command) {
    const auto id = command["id"].get<int>();
    return FakeDevtools::Action{{"not json",
                                 Json({{"id", std::to_string(id)}, {"result", {{"wrong", 1}}}}).dump(),
                                 Json({{"id", -1}, {"result", Json::object()}}).dump(),
                                 Json({{"id", 1.5}, {"result", Json::object()}}).dump(),
                                 Json({{"method", "Page.loadEventFired"}, {"params", Json::object()}}).dump(),
                                 Json({{"id", id}, {"result", {{"right", 1}}}}).dump()},
                                false};
  });
  auto client = connect();
  ASSERT_TRUE(client);
  auto reply = client->send_command("Test.method");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["result"], Json({{"right", 1}}));
  // Just the frame that is not JSON gives this warning; the other four are dropped without it.
  EXPECT_EQ(log.count("[CDP Client] 警告: 无法解析 JSON 消息"), 1);
}

TEST_F(CdpClientTest, NoReplyTimesOutAtTheDeadlineAndALateReplyIsDropped) {
  fake.on_method("Slow.method", [](const Json&) { return FakeDevtools::silent(); });
  auto client = connect();
  ASSERT_TRUE(client);
  clock.set_real_wait(Millis(0));
  // Time is read from the manual clock, so the default deadline can be compared exactly: 10 000
  // ms, not roughly ten seconds.
  const auto before = clock.elapsed();
  auto reply = client->send_command("Slow.method");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), CdpError::timeout("等待响应超时: Slow.method"));
  EXPECT_EQ(clock.elapsed() - before, Millis(10'000));
  EXPECT_TRUE(log.contains("[CDP Client] 等待响应超时: Slow.method (id: 4)"));

  // The real wait is raised again because the next command expects an answer from the fake.
  clock.set_real_wait(Millis(5000));
  // Id 4 was given up at the deadline, so this reply has no waiting command left. It is injected
  // before the next command so that it is ahead of reply 5 on the socket and its warning is logged
  // by the time that command returns. The id that timed out is not used again.
  fake.inject(R"({"id":4,"result":{}})");
  auto next = client->send_command("Page.bringToFront");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value()["id"], 5);
  EXPECT_TRUE(log.contains("[CDP Client] 警告: 未找到对应的请求通道 (id: 4)"));
}

TEST_F(CdpClientTest, TheDeadlineIsAParameter) {
  fake.on_method("Slow.method", [](const Json&) { return FakeDevtools::silent(); });
  CdpOptions options;
  options.clock = &clock;
  options.log = log.sink();
  // 700 is not a multiple of the 200 ms slice: the wait runs 200, 200, 200 and then 100. Without
  // the cut it would end at 800.
  options.reply_deadline = Millis(700);
  auto client = cdp_connect(fake.ws_url(), options);
  ASSERT_TRUE(client.ok());
  clock.set_real_wait(Millis(0));
  const auto before = clock.elapsed();
  auto reply = client.value()->send_command("Slow.method");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, CdpError::Kind::Timeout);
  // Slices of 200 ms, the last one cut to the deadline.
  EXPECT_EQ(clock.elapsed() - before, Millis(700));
}

TEST_F(CdpClientTest, ACancelEndsAWaitingCommandWithinOneSlice) {
  fake.on_method("Slow.method", [](const Json&) { return FakeDevtools::silent(); });
  auto client = connect();
  ASSERT_TRUE(client);
  clock.set_real_wait(Millis(0));
  // The cancel is raised from inside the wait, after the command has gone out, so this covers the
  // waiting path and not the check made before sending.
  clock.on_wait([](Millis) { browser_automation_cancel(); });
  const auto before = clock.elapsed();
  auto reply = client->send_command("Slow.method");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), CdpError::cancelled());
  EXPECT_LE(clock.elapsed() - before, Millis(200));
  EXPECT_TRUE(log.contains("[CDP Client] 收到取消信号，停止等待响应: Slow.method (id: 4)"));
  // Left in place, the hook would raise the cancel again during the next command's wait.
  clock.on_wait(nullptr);

  // While the flag stays set nothing is sent and no id is taken.
  ASSERT_TRUE(fake.wait_for_frames(4));
  // The cancelled command may return before the fake has recorded its frame. Waiting for four
  // frames, the three enables and Slow.method, makes the count below stable.
  const auto sent = fake.frames().size();
  EXPECT_EQ(client->send_command("Page.enable").error(), CdpError::cancelled());
  reset_automation_cancel();
  clock.set_real_wait(Millis(5000));
  auto next = client->send_command("Page.bringToFront");
  ASSERT_TRUE(next.ok());
  // The command refused under the flag took no id, so after 4 comes 5 and not 6.
  EXPECT_EQ(next.value()["id"], 5);
  EXPECT_EQ(fake.frames().size(), sent + 1);
}

TEST_F(CdpClientTest, ConnectingWhileCancelledReturnsAClientWhoseEnablesTookNoIds) {
  // The enables are refused by the flag, yet connecting still succeeds. The caller gets a client
  // that works but on which no domain was enabled, and its first command takes id 1.
  request_automation_cancel();
  auto client = connect();
  ASSERT_TRUE(client);
  EXPECT_TRUE(fake.frames().empty());
  reset_automation_cancel();
  auto reply = client->send_command("Page.bringToFront");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value()["id"], 1);
}

TEST_F(CdpClientTest, AClosedSocketFailsThePendingCommandAtOnceAndEveryLaterOne) {
  fake.on_method("Page.close", [](const Json&) { return FakeDevtools::close(); });
  auto client = connect();
  ASSERT_TRUE(client);
  const auto before = clock.elapsed();
  auto reply = client->send_command("Page.close");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), CdpError::invalid_response("响应通道已关闭"));
  // Less than the reply deadline has passed, so it was the closed socket and not the time-out that
  // ended the wait.
  EXPECT_LT(clock.elapsed() - before, Millis(10'000));
  EXPECT_TRUE(client->closed());
  auto later = client->send_command("Page.bringToFront");
  ASSERT_FALSE(later.ok());
  // A command caught by the close fails as an invalid response, while one sent after it fails as a
  // protocol error. Code that tells the two apart depends on these kinds.
  EXPECT_EQ(later.error(), CdpError::protocol("发送命令失败: channel closed"));
}

TEST_F(CdpClientTest, ConcurrentCommandsGetDistinctIdsAndTheirOwnReplies) {
  // The params come back as the result, so a reply handed to the wrong thread shows up as a wrong
  // n.
  fake.on_method("Echo", [](const Json& command) { return FakeDevtools::reply(command, command["params"]); });
  auto client = connect();
  ASSERT_TRUE(client);
  std::vector<std::thread> threads;
  // Sized before the threads start, so no element moves. Each thread writes its own slot and the
  // main thread reads after the joins, which makes a lock unnecessary.
  std::vector<Json> got(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value, since the loop changes it while earlier threads are still running.
    threads.emplace_back([&, i] {
      auto reply = client->send_command("Echo", {{"n", i}});
      if (reply.ok()) got[i] = reply.value();
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> ids;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i]["result"]["n"], i);
    ids.insert(got[i]["id"].get<int>());
  }
  // A set drops duplicates, so eight entries mean that no id was given out twice.
  EXPECT_EQ(ids.size(), 8u);
}

TEST(CdpConnectTest, BadAddressesFailToConnect) {
  reset_automation_cancel();
  LogLines log;
  CdpOptions options;
  options.log = log.sink();
  // An address that is not a WebSocket URL and a refused connection share one error kind; just the
  // start of the text tells them apart. What follows the prefix is not pinned.
  auto parsed = cdp_connect("http://127.0.0.1:1/devtools", options);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().kind, CdpError::Kind::ConnectionFailed);
  EXPECT_EQ(parsed.error().text.rfind("无效的 WebSocket URL: ", 0), 0u) << parsed.error().text;

  // Nothing is expected to listen on a port just found free, so the URL is valid and it is the
  // connection itself that fails.
  auto refused = cdp_connect("ws://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/devtools/page/X", options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CdpError::Kind::ConnectionFailed);
  EXPECT_EQ(refused.error().text.rfind("WebSocket 连接失败: ", 0), 0u) << refused.error().text;
  EXPECT_TRUE(log.contains("[CDP Client] ❌ WebSocket 连接失败: "));
}

TEST(CdpErrorTest, DisplayAndDiagnosticForms) {
  EXPECT_EQ(CdpError::connection_failed("a").display(), "连接失败: a");
  EXPECT_EQ(CdpError::protocol("已取消").display(), "协议错误: 已取消");
  EXPECT_EQ(CdpError::timeout("t").display(), "超时: t");
  EXPECT_EQ(CdpError::invalid_response("r").display(), "无效响应: r");
  EXPECT_EQ(CdpError::timeout("等待响应超时: Runtime.evaluate").diagnostic(),
            "Timeout(\"等待响应超时: Runtime.evaluate\")");
  // Quotes, backslashes and line breaks are escaped inside the quoted text: a"b\c followed by a
  // newline becomes a\"b\\c\n, all on one line.
  EXPECT_EQ(CdpError::protocol("a\"b\\c\n").diagnostic(), "ProtocolError(\"a\\\"b\\\\c\\n\")");
}

}  // namespace
}  // namespace lumdra::browser
