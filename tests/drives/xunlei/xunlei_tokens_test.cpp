/*
 * Checks how refresh tokens are traded for new ones. refresh_token returns the new pair as JSON
 * text and mobile_token returns a bare access token under a different client identity. A refresh
 * token stops working once it has been traded, which is why TokenTrades exists: it wraps a send
 * function, remembers what each token was traded for, and follows that chain when an old token is
 * presented again. Some tests use the fake service, while others pass their own send function to
 * control failures and timing.
 */
#include "drives/xunlei/xunlei_tokens.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "drives/xunlei/xunlei_requests.hpp"
#include "drives/xunlei/xunlei_test_support.hpp"

namespace lumdra::drives::xunlei {
namespace {

using testing::XunleiSetup;

TEST(XunleiTokens, RefreshTradesTheRefreshTokenForANewPair) {
  XunleiSetup x;
  auto renewed = refresh_token(x.refresh_token, x.env);
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  const auto reply = Json::parse(*renewed);
  const std::string access = reply["access_token"];
  const std::string refresh = reply["refresh_token"];
  EXPECT_EQ(reply["expires_in"], 7200);
  EXPECT_NE(refresh, x.refresh_token);
  EXPECT_EQ(user_id_from_access_token(access), "xl-user-1");

  const auto sent = x.fake.requests_to("/v1/auth/token").at(0);
  EXPECT_EQ(sent.target, "/v1/auth/token");
  // Header order is part of the check, and the client id appears both here and in the body.
  EXPECT_EQ(sent.header_names(), (std::vector<std::string>{"User-Agent", "Content-Type", "x-client-id"}));
  EXPECT_EQ(sent.body, R"({"client_id":"Fze2zRELBrunAeZ5","grant_type":"refresh_token","refresh_token":")" +
                           x.refresh_token + R"("})");

  // The new access token works on the drive; the old refresh token no longer renews.
  EXPECT_TRUE(refresh_token(refresh, x.env).ok());
  // The setup's token was spent by the first call of this test, so the fake refuses it with
  // invalid_grant.
  auto stale = refresh_token(x.refresh_token, x.env);
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(stale.error().starts_with(R"(pan token 刷新失败: {"error":"invalid_grant")")) << stale.error();
}

// A page that lost a renewal's answer (a reload while it was on its way) asks again with the old token.
TEST(XunleiTokenTrades, ATokenTradedBeforeGetsAPairTheServiceStillTakes) {
  XunleiSetup x;
  TokenTrades trades;
  // TokenTrades knows nothing of the network: it hands this function a token and gets back the
  // pair as JSON text.
  const auto send = [&](const std::string& token) { return refresh_token(token, x.env); };
  auto first = trades.trade(x.refresh_token, send);
  ASSERT_TRUE(first.ok()) << first.error();
  // The old token is presented again, but it is known to be spent. The trade therefore sends the
  // refresh token from the first answer and returns the pair that this yields.
  auto again = trades.trade(x.refresh_token, send);
  ASSERT_TRUE(again.ok()) << again.error();
  const std::string rotated = Json::parse(*again)["refresh_token"];
  EXPECT_NE(rotated, std::string(Json::parse(*first)["refresh_token"]));
  // Each token went to the service once; the last one is live.
  std::vector<std::string> sent;
  for (const auto& r : x.fake.requests_to("/v1/auth/token")) sent.push_back(Json::parse(r.body)["refresh_token"]);
  // For example, if the setup's token is T0, the first trade sends T0 and gets T1, and the second
  // sends T1 and gets T2. T0 never goes out twice, which the service would refuse.
  EXPECT_EQ(sent, (std::vector<std::string>{x.refresh_token, Json::parse(*first)["refresh_token"]}));
  EXPECT_TRUE(refresh_token(rotated, x.env).ok());

  // A further trade that fails answers the last pair known.
  TokenTrades offline;
  auto kept = offline.trade("r0", [](const std::string&) -> Result<std::string> { return std::string(R"({"access_token":"a1","refresh_token":"r1"})"); });
  ASSERT_TRUE(kept.ok());
  // The failed renewal is not reported: the caller gets the pair from the first trade, unchanged.
  auto unreachable = offline.trade("r0", [](const std::string&) -> Result<std::string> { return fail("pan token 刷新请求失败: timeout"); });
  ASSERT_TRUE(unreachable.ok()) << unreachable.error();
  EXPECT_EQ(*unreachable, *kept);
}

// Two pages' start-up renewals (one cut by a reload) at once: the token goes to the service once.
TEST(XunleiTokenTrades, ATradeWhileOneOfTheSameTokenRunsSendsItNoMore) {
  TokenTrades trades;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> sent;
  // Numbers each send and builds its reply from that number, so the answers show which send they
  // came from. The lock covers only the bookkeeping; the wait happens outside it, so a second send
  // could still record itself while the first is held.
  const auto send = [&](const std::string& token) -> Result<std::string> {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex);
      sent.push_back(token);
      n = sent.size();
    }
    // Only the first send signals and waits. A second set_value on the same promise would throw.
    if (n == 1) {
      entered.set_value();
      released.wait();
    }
    return std::string(R"({"access_token":"a)" + std::to_string(n) + R"(","refresh_token":"r)" + std::to_string(n) + R"("})");
  };
  // The async policy is needed: a deferred task would not start until get(), and the wait for
  // entered below would never end.
  auto first = std::async(std::launch::async, [&] { return trades.trade("r0", send); });
  // Waits until the first trade is inside send, so the second cannot overtake it.
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return trades.trade("r0", send); });
  // Nothing tells whether the second thread has reached trade by now. It may find the first still
  // running or already finished, hence the two accepted outcomes below.
  release.set_value();
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, R"({"access_token":"a1","refresh_token":"r1"})");
  // The second took the first's answer, or (once it had landed) traded the token that answer holds.
  const std::vector<std::string> joined{"r0"};
  const std::vector<std::string> chained{"r0", "r1"};
  EXPECT_TRUE(sent == joined || sent == chained) << ::testing::PrintToString(sent);
  // When joined, both callers hold the a1/r1 pair. When chained, the second send carried r1 and
  // was number 2, so its answer is a2/r2.
  EXPECT_EQ(*b, sent == joined ? *a : R"({"access_token":"a2","refresh_token":"r2"})");
}

TEST(XunleiTokens, RefreshReadsWhatTheReplyHolds) {
  // A missing or empty refresh token falls back to the one that was sent, r0. An expires_in that
  // is a fraction, a string or too large for a signed 64-bit integer (the row with 2^64 - 1)
  // becomes 0, while -5 is kept. An empty access token makes the whole reply a failure.
  const struct {
    std::string reply;
    std::string result;  // the JSON text, or the error
    bool ok;
  } cases[] = {
      {R"({"access_token":"a1","expires_in":7200})", R"({"access_token":"a1","expires_in":7200,"refresh_token":"r0"})",
       true},
      {R"({"access_token":"a1","expires_in":7200.5,"refresh_token":""})",
       R"({"access_token":"a1","expires_in":0,"refresh_token":"r0"})", true},
      {R"({"access_token":"a1","expires_in":"7200","refresh_token":"r9"})",
       R"({"access_token":"a1","expires_in":0,"refresh_token":"r9"})", true},
      {R"({"access_token":"a1","expires_in":-5})", R"({"access_token":"a1","expires_in":-5,"refresh_token":"r0"})",
       true},
      {R"({"access_token":"a1","expires_in":18446744073709551615})",
       R"({"access_token":"a1","expires_in":0,"refresh_token":"r0"})", true},
      {R"({"access_token":"","error":"x"})", R"(pan token 刷新失败: {"access_token":"","error":"x"})", false},
  };
  for (const auto& c : cases) {
    XunleiSetup x;
    // Each reply comes with status 401, so the rows that succeed show that the body decides and
    // not the status.
    x.fake.queue("/v1/auth/token", c.reply, 401);
    auto result = refresh_token("r0", x.env);
    ASSERT_EQ(result.ok(), c.ok) << c.reply;
    EXPECT_EQ(c.ok ? *result : result.error(), c.result);
  }
}

TEST(XunleiTokens, RefreshFailuresNameTheirStep) {
  XunleiSetup x;
  auto empty = refresh_token("", x.env);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "refresh_token 为空");
  // The empty token is caught before anything is sent.
  EXPECT_TRUE(x.fake.requests().empty());

  // Makes a reply of 212 characters, or 612 bytes in UTF-8, so it exceeds the limit of 160 however
  // that is counted.
  std::string long_reply = R"({"error":")";
  for (int i = 0; i < 200; ++i) long_reply += "错";
  long_reply += R"("})";
  x.fake.queue("/v1/auth/token", long_reply);
  auto cut = refresh_token("r0", x.env);
  ASSERT_FALSE(cut.ok());
  // The expected text is built with excerpt_text itself, so this checks that the reply is
  // shortened, not where the cut falls.
  EXPECT_EQ(cut.error(), "pan token 刷新失败: " + excerpt_text(long_reply, 160));

  x.fake.queue("/v1/auth/token", "<html>");
  auto html = refresh_token("r0", x.env);
  EXPECT_TRUE(html.error().starts_with("pan token 刷新解析失败: ")) << html.error();
  // A request without a reply has its own wording, distinct from the one for a reply that cannot
  // be parsed.
  x.fake.fail("/v1/auth/token");
  auto transport = refresh_token("r0", x.env);
  EXPECT_TRUE(transport.error().starts_with("pan token 刷新请求失败: ")) << transport.error();
}

TEST(XunleiTokens, MobileTokenSendsTheMobileIdentityAndAnswersTheBareToken) {
  // The secret given to the fake here is the one the request body has to carry.
  XunleiSetup x({.mobile_secret = "Pb3Gv7QsNz2KxW9RdT4YhM6CeJ8F"});
  auto token = mobile_token(x.refresh_token, x.env);
  ASSERT_TRUE(token.ok()) << token.error();
  // The result is the token itself, so it can be decoded directly without parsing JSON first.
  EXPECT_EQ(user_id_from_access_token(*token), "xl-user-1");
  const auto sent = x.fake.requests_to("/v1/auth/token").at(0);
  // There is no x-client-id header here, unlike in refresh_token; the client identity travels in
  // the body.
  EXPECT_EQ(sent.header_names(), (std::vector<std::string>{"User-Agent", "Content-Type"}));
  EXPECT_TRUE(sent.header("User-Agent")->starts_with("com.xunlei.mvideo/25.0.60 "));
  EXPECT_EQ(sent.body, R"({"client_id":"YdI2gddRGVY7d9PQ","client_secret":"Pb3Gv7QsNz2KxW9RdT4YhM6CeJ8F",)"
                       R"("grant_type":"refresh_token","refresh_token":")" + x.refresh_token + R"("})");

  // mobile_token has no early check for an empty token, so the refusal comes from the service and
  // carries the exchange prefix.
  auto empty = mobile_token("", x.env);  // sent all the same
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().starts_with("移动 token 兑换失败: ")) << empty.error();
  EXPECT_EQ(Json::parse(x.fake.requests_to("/v1/auth/token").back().body)["refresh_token"], "");
}

}  // namespace
}  // namespace lumdra::drives::xunlei
