/*
 * Runs share creation, listing and cancelling against a fake drive and checks both sides of each
 * call: the result the caller gets and the request the fake recorded. An XunleiSetup supplies the
 * environment, access token and device id that each call takes. Creation reads the reply and turns
 * a refusal into an error, while list and cancel hand the reply body back untouched. Creation also
 * writes a log line, so the tests capture stdout to see that the pass code stays out of it.
 */
#include "drives/xunlei/xunlei_shares.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_requests.hpp"
#include "drives/xunlei/xunlei_test_support.hpp"

namespace lumdra::drives::xunlei {
namespace {

using testing::json_text;
using testing::XunleiSetup;

// The steps build on each other: two shares are created, so the list holds two, and cancelling the
// first leaves one. Moving a step changes the counts and the request indexes below it.
TEST(XunleiShares, CreateListAndCancelAgainstTheDrive) {
  XunleiSetup x;
  const std::string a = x.fake.add_file("", "a.mkv");
  const std::string b = x.fake.add_folder("", "b");

  ::testing::internal::CaptureStdout();
  // The folder goes before the file, the reverse of the order they were added, so the checks on
  // file_ids show that the caller's order is kept. The three empty strings leave expiry, restore
  // limit and title to their defaults.
  auto made = create_share(x.env, x.access_token, x.device_id, {b, a}, "", "", "");
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made.ok()) << made.error();
  // This is a snapshot taken while one share exists; it still supplies the first share's id after
  // that share is cancelled.
  const auto shares = x.fake.shares();
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(json_text(*made), R"({"success":true,"message":null,"share_id":")" + shares[0].share_id +
                                  R"(","share_url":")" + shares[0].share_url + R"(","pass_code":")" +
                                  shares[0].pass_code + R"("})");
  EXPECT_EQ(shares[0].file_ids, (std::vector<std::string>{b, a}));
  // The body is compared as text, so member order counts as well as values. Empty options became
  // "-1", "-1" and the default title, and numbers and booleans travel as strings.
  EXPECT_EQ(x.fake.requests_to("/drive/v1/share").at(0).body,
            R"({"expiration_days":"-1","file_ids":[")" + b + R"(",")" + a +
                R"("],"params":{"WithPassCodeInLink":"true","share_file_order":"MODIFY_TIME_DESC",)"
                R"("subscribe_push":"false"},"restore_limit":"-1","share_to":"copy","title":"Lumdra 分享"})");
  // The log tells what happened without the pass code.
  EXPECT_NE(log.find("[xunlei_create_share] share_id=" + shares[0].share_id), std::string::npos) << log;
  // An empty pass code would fail here too, because searching for an empty string matches at
  // position 0.
  EXPECT_EQ(log.find(shares[0].pass_code), std::string::npos) << log;

  ASSERT_TRUE(create_share(x.env, x.access_token, x.device_id, {a}, "7", "3", "我的").ok());
  const auto second = Json::parse(x.fake.requests_to("/drive/v1/share").at(1).body);
  EXPECT_EQ(second["expiration_days"], "7");
  EXPECT_EQ(second["restore_limit"], "3");
  EXPECT_EQ(second["title"], "我的");

  auto listed = my_shares(x.env, x.access_token, x.device_id, "");
  ASSERT_TRUE(listed.ok()) << listed.error();
  const auto page = Json::parse(*listed);
  ASSERT_EQ(page["data"].size(), 2u);
  EXPECT_EQ(page["data"][0]["share_id"], shares[0].share_id);
  const auto list_request = x.fake.requests_to("/drive/v1/share/list").at(0);
  // An empty page token is still sent as a bare page_token= instead of being dropped.
  EXPECT_EQ(list_request.target, "/drive/v1/share/list?page_token=&thumbnail_size=SIZE_SMALL&limit=100&space=");
  EXPECT_EQ(*list_request.header("Content-Type"), "application/json");

  auto cancelled = cancel_shares(x.env, x.access_token, x.device_id, {shares[0].share_id});
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(*cancelled, "{}");
  EXPECT_EQ(x.fake.requests_to("/drive/v1/share:batchDelete").at(0).body,
            R"({"ids":[")" + shares[0].share_id + R"("],"space":""})");
  EXPECT_EQ(x.fake.shares().size(), 1u);

  // Each drive call asked for one captcha action, in call order. The action is the lower-case
  // method, a colon and the path without its query, as the list entry shows.
  EXPECT_EQ(x.captcha_actions(),
            (std::vector<std::string>{"post:/drive/v1/share", "post:/drive/v1/share", "get:/drive/v1/share/list",
                                      "post:/drive/v1/share:batchDelete"}));
}

TEST(XunleiShares, PassCodeComesFromTheReplyOrItsLink) {
  // The rows cover a code that ends at the next & in the link, one that ends with the link, no
  // code at all, and a pass_code member that wins over the link (zz99, not ab12). The last two
  // rows have no share_id and still succeed.
  const struct {
    std::string reply;
    std::string pass_code;
  } cases[] = {
      {R"({"share_id":"s","share_url":"https://h/s/x?pwd=ab12&from=1"})", "ab12"},
      {R"({"share_id":"s","share_url":"https://h/s/x?pwd=ab12"})", "ab12"},
      {R"({"share_url":"https://h/s/x"})", ""},
      {R"({"share_url":"https://h/s/x?pwd=ab12","pass_code":"zz99"})", "zz99"},
  };
  for (const auto& c : cases) {
    XunleiSetup x;
    // The queued reply stands in for the fake's own, so the file id "f" need not exist there.
    x.fake.queue("/drive/v1/share", c.reply);
    ::testing::internal::CaptureStdout();
    auto made = create_share(x.env, x.access_token, x.device_id, {"f"}, "", "", "");
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made->pass_code, c.pass_code) << c.reply;
    // The row without a code has to skip this check, as an empty string is found in any log.
    if (!c.pass_code.empty()) {
      EXPECT_EQ(log.find(c.pass_code), std::string::npos) << log;
    }
  }
}

TEST(XunleiShares, FailuresAreErrorTexts) {
  XunleiSetup x;
  ::testing::internal::CaptureStdout();
  // Nothing is queued here: the fake itself refuses the unknown file id, and its reply body
  // follows the prefix in the error.
  auto refused = create_share(x.env, x.access_token, x.device_id, {"missing"}, "", "", "");
  x.fake.queue("/drive/v1/share", "<html>");
  auto html = create_share(x.env, x.access_token, x.device_id, {"f"}, "", "", "");
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with(R"(创建分享失败: {"error":"file_not_found")")) << refused.error();
  ASSERT_FALSE(html.ok());
  EXPECT_TRUE(html.error().starts_with("share 解析失败: ")) << html.error();

  // The list and the cancel answer the body whatever the status.
  x.fake.queue("/drive/v1/share/list", R"({"error":"unauthenticated"})", 401);
  // The page token mixes characters that must be escaped with ones that must not: space becomes
  // %20, / becomes %2F and = becomes %3D, while - . _ ~ stay as they are.
  auto listed = my_shares(x.env, x.access_token, x.device_id, "a b/c=d-._~");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, R"({"error":"unauthenticated"})");
  EXPECT_TRUE(x.fake.requests_to("/drive/v1/share/list").at(0).target.starts_with(
      "/drive/v1/share/list?page_token=a%20b%2Fc%3Dd-._~&"));
  x.fake.queue("/drive/v1/share:batchDelete", "server error", 500);
  // An empty id list is not cut short; the request still goes out with "ids":[].
  auto cancelled = cancel_shares(x.env, x.access_token, x.device_id, {});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, "server error");
  EXPECT_EQ(x.fake.requests_to("/drive/v1/share:batchDelete").at(0).body, R"({"ids":[],"space":""})");
  // With no reply at all there is no body to hand back, so this is where the list call does return
  // an error.
  x.fake.fail("/drive/v1/share/list");
  auto transport = my_shares(x.env, x.access_token, x.device_id, "");
  ASSERT_FALSE(transport.ok());
  EXPECT_TRUE(transport.error().starts_with("share/list 请求失败: ")) << transport.error();
}

}  // namespace
}  // namespace lumdra::drives::xunlei
