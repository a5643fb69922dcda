/*
 * Checks how a chat request is built from loosely written input and how its outcome is reported.
 * Each request is made against a fake, whose record then shows the address, body and headers sent
 * and the action the captcha was asked for.
 */
#include "drives/xunlei/xunlei_chat.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_test_support.hpp"

namespace lumdra::drives::xunlei {
namespace {

using testing::XunleiSetup;

TEST(XunleiChat, PathQueryAndMethodAreNormalised) {
  // Leading slashes and question marks are dropped: //group/sessions with ?a=1&b=%20 becomes
  // /chitchat/group/sessions?a=1&b=%20. The action takes the method in lower case and leaves the
  // query out. A GET sends no body even if given one; a POST sends {} for an empty or unreadable
  // body.
  const struct {
    std::string method, path, query, body;
    std::string target, action, sent_method, sent_body;
  } cases[] = {
      {"GET", "group/sessions", "", "", "/chitchat/group/sessions", "get:/chitchat/group/sessions", "GET", ""},
      {"get", "//group/sessions", "?a=1&b=%20", "{}", "/chitchat/group/sessions?a=1&b=%20",
       "get:/chitchat/group/sessions", "GET", ""},
      {"Post", "/group/record", "???", R"({"z":1,"a":[2]})", "/chitchat/group/record", "post:/chitchat/group/record",
       "POST", R"({"a":[2],"z":1})"},
      {"post", "v1/group/member/query", "", "not json", "/chitchat/v1/group/member/query",
       "post:/chitchat/v1/group/member/query", "POST", "{}"},
      {"POST", "group/x", "", "", "/chitchat/group/x", "post:/chitchat/group/x", "POST", "{}"},
  };
  for (const auto& c : cases) {
    // A new setup for each row, so the captcha actions hold this row's alone.
    XunleiSetup x;
    auto reply = chitchat_request(x.env, x.access_token, x.device_id, c.method, c.path, c.query, c.body);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_TRUE(Json::parse(*reply)["result"] == "ok") << *reply;
    // The chat request is the last one recorded.
    const auto sent = x.fake.requests().back();
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(sent.method, c.sent_method);
    EXPECT_EQ(sent.body, c.sent_body);
    EXPECT_EQ(x.captcha_actions(), (std::vector<std::string>{c.action}));
    EXPECT_EQ(sent.header_names(), (std::vector<std::string>{"User-Agent", "Content-Type", "Authorization",
                                                             "x-device-id", "x-client-id", "x-captcha-token",
                                                             "User-Id", "Origin", "Referer"}));
    EXPECT_EQ(*sent.header("User-Id"), "xl-user-1");
  }
}

TEST(XunleiChat, ErrorRepliesComeBackAsTextAndAnUnreadableTokenSendsAnEmptyUserId) {
  XunleiSetup x;
  x.fake.queue("/chitchat/group/sessions", R"({"error":"unauthenticated"})", 401);
  auto refused = chitchat_request(x.env, "opaque", "short-device", "GET", "group/sessions", "", "");
  // A 401 still counts as success here: the caller receives the reply's body and must look for the
  // error in it.
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(*refused, R"({"error":"unauthenticated"})");
  const auto sent = x.fake.requests().back();
  // The user id is read from the access token; "opaque" yields none, yet the header is still sent.
  EXPECT_EQ(*sent.header("User-Id"), "");
  EXPECT_EQ(*sent.header("x-device-id"), "short-device");

  // Only a request that gets no reply becomes an error.
  x.fake.fail("/chitchat/group/sessions");
  auto transport = chitchat_request(x.env, x.access_token, x.device_id, "GET", "group/sessions", "", "");
  ASSERT_FALSE(transport.ok());
  EXPECT_TRUE(transport.error().starts_with("chitchat 请求失败: ")) << transport.error();
}

}  // namespace
}  // namespace lumdra::drives::xunlei
