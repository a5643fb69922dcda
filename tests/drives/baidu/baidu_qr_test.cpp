/*
 * Tests the Baidu QR sign-in, from fetching a code to a finished cookie, with a fake passport
 * service and a clock that moves only when told. A start asks for a sign and keeps a session in
 * the store; a check takes the session id, polls the channel with what was kept, and unwraps the
 * JSONP answer. When the channel delivers a credential, the check makes a further login request to
 * complete the cookie. The session store is the state that links the calls, so a check needs a
 * start before it.
 */
#include "drives/baidu/baidu_qr.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "drives/quark/quark_qr.hpp"
#include "drives/support/signin_support.hpp"
#include "fakes/account_fakes.hpp"

namespace lumdra::drives {
namespace {

using fakes::BaiduAccountFake;
using fakes::CasQrFake;
using fakes::CasQrOptions;
using testing::EndpointsScope;
using testing::json_text;
using testing::jsonp;
using testing::ManualClock;
using testing::test_env;

TEST(Jsonp, TheJsonStandsBetweenTheFirstOpenAndTheLastCloseParenthesis) {
  // Cutting at the last closing parenthesis keeps those inside the JSON text, as in the first
  // case. Empty brackets give an empty text, which is still a result; a missing bracket or a
  // reversed pair gives none.
  const struct {
    std::string body;
    std::optional<std::string> json;
  } cases[] = {
      {R"j(cb({"msg":"(a) b)"}))j", R"j({"msg":"(a) b)"})j"},
      {"cb()", ""},
      {")(", std::nullopt},
      {R"({"errno":0})", std::nullopt},
      {"cb(", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto json = unwrap_jsonp(c.body);
    // Converted to an optional string so that an absent result and an empty one compare as
    // different.
    EXPECT_EQ(json ? std::optional<std::string>(std::string(*json)) : std::nullopt, c.json) << c.body;
  }
}

class BaiduQr : public ::testing::Test {
 protected:
  BaiduQr() : scope_(fake_.endpoints()), env_(test_env(clock_)) {}

  // Returns an empty result when the call fails, because the fatal ASSERT macros cannot be used in
  // a function that returns a value.
  BaiduQrLoginResult start() {
    auto started = baidu_qr_start(env_, store_);
    EXPECT_TRUE(started.ok()) << started.error();
    return started.ok() ? *started : BaiduQrLoginResult{};
  }

  BaiduAccountFake fake_;
  EndpointsScope scope_;
  ManualClock clock_;
  BaiduQrSessionStore store_;
  DriveHttp env_;
};

TEST_F(BaiduQr, StartAsksThePassportAndKeepsTheSession) {
  const BaiduQrLoginResult started = start();
  ASSERT_TRUE(started.session_id.has_value());
  // The clock stands still during the test, so one value serves for the time stamps of the start,
  // the image link and the later check.
  const std::string ms = std::to_string(clock_.unix_ms.load());
  const std::string passport = fake_.address(fake_.host_of("passport"));
  EXPECT_EQ(json_text(started), R"({"success":true,"message":null,"qr_sign":"qr-sign-1","session_id":")" +
                                    *started.session_id +
                                    R"(","status":null,"cookie_string":null,"qr_image_url":")" + passport +
                                    "/v2/api/qrcode?sign=qr-sign-1&lp=pc&qrloginfrom=pc&logPage=traceId%3Apc_loginv4_" +
                                    ms + "%2ClogPage%3Aloginv4\"}");

  const auto seen = fake_.requests_to("/v2/api/getqrcode");
  ASSERT_EQ(seen.size(), 1u);
  // The gid is random, so it is captured by the pattern and reused below. The last parameter is
  // one millisecond later than the others, while in the check it equals them.
  const std::regex expected("/v2/api/getqrcode\\?lp=pc&qrloginfrom=pc&gid=([0-9A-F]{32})&oauthLog=&callback=tangram_guid_" +
                            ms + "&apiver=v3&tt=" + ms + "&tpl=netdisk&logPage=traceId%3Apc_loginv4_" + ms +
                            "%2ClogPage%3Aloginv4&_=" + std::to_string(clock_.unix_ms.load() + 1));
  std::smatch gid;
  ASSERT_TRUE(std::regex_match(seen[0].target, gid, expected)) << seen[0].target;
  // In a version 4 UUID written without hyphens, the thirteenth hex digit is the version, 4.
  EXPECT_EQ(gid[1].str()[12], '4');
  EXPECT_EQ(seen[0].host, fake_.host_of("passport"));
  // This sign-in sends a Chrome/140 browser string, unlike the OAuth and upload calls, which send
  // Chrome/120.
  EXPECT_EQ(*seen[0].header("User-Agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
            "Safari/537.36");
  EXPECT_EQ(*seen[0].header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
  EXPECT_EQ(*seen[0].header("Accept-Encoding"), "gzip, deflate, br");
  EXPECT_EQ(*seen[0].header("Connection"), "keep-alive");

  // The check polls the channel with what the start kept.
  ASSERT_TRUE(baidu_qr_check(*started.session_id, env_, store_).ok());
  const auto polls = fake_.requests_to("/channel/unicast");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].target, "/channel/unicast?channel_id=qr-sign-1&gid=" + gid[1].str() +
                                 "&tpl=netdisk&_sdkFrom=1&callback=tangram_guid_" + ms + "&apiver=v3&tt=" + ms +
                                 "&_=" + ms);
}

TEST_F(BaiduQr, StartWithoutASignFails) {
  // The errno must be the number 0: the text "0" is refused even with a sign beside it, and the
  // reply's msg becomes the message. An errno of 0 without a sign is refused too, with a default
  // message. Both are ok results with success false.
  const struct {
    std::string body;
    std::string reply;
  } cases[] = {
      {jsonp(R"({"errno":"0","sign":"s","msg":"稍后再试"})"),
       R"({"success":false,"message":"稍后再试","qr_sign":null,"session_id":null,"status":null,"cookie_string":null,"qr_image_url":null})"},
      {jsonp(R"({"errno":0})"),
       R"({"success":false,"message":"获取二维码失败","qr_sign":null,"session_id":null,"status":null,"cookie_string":null,"qr_image_url":null})"},
  };
  for (const auto& c : cases) {
    fake_.queue("/v2/api/getqrcode", c.body);
    EXPECT_EQ(json_text(start()), c.reply);
  }
  // A body without a proper JSONP wrapper, or with broken JSON inside it, fails the call itself,
  // each with its own error text.
  fake_.queue("/v2/api/getqrcode", ")(");
  EXPECT_EQ(baidu_qr_start(env_, store_).error(), "无效的JSONP响应格式");
  fake_.queue("/v2/api/getqrcode", "cb(nope)");
  EXPECT_TRUE(baidu_qr_start(env_, store_).error().starts_with("解析二维码响应失败: "));
}

TEST_F(BaiduQr, CheckRepliesFollowTheChannel) {
  const std::string session = *start().session_id;
  // An errno that is missing, not an integer or too large for a signed 64-bit value, like 2^64 -
  // 1, is a format error. 1 means expired, 2 waiting, and other non-zero codes are errors. With 0,
  // channel_v must be a string holding JSON: an integer status 0 with a text v succeeds, with
  // another v it is an error, and another status keeps waiting. If that string does not parse,
  // data.bduss is tried instead.
  const struct {
    std::string reply;  // the JSON inside the JSONP body
    bool success;
    std::string status;
    std::optional<std::string> message;
    std::optional<std::string> bduss;  // completed into the cookie
  } cases[] = {
      {R"({"msg":"x"})", false, "error", "响应格式错误", {}},
      {R"({"errno":"0"})", false, "error", "响应格式错误", {}},
      {R"({"errno":1.5})", false, "error", "响应格式错误", {}},
      {R"({"errno":18446744073709551615})", false, "error", "响应格式错误", {}},
      {R"({"errno":1})", false, "expired", "二维码已过期", {}},
      {R"({"errno":2})", true, "waiting", {}, {}},
      {R"({"errno":7,"msg":"登录异常"})", false, "error", "登录异常", {}},
      {R"({"errno":-3})", false, "error", "未知状态", {}},
      {R"({"errno":0})", true, "waiting", {}, {}},
      {R"({"errno":0,"channel_v":{"status":0}})", true, "waiting", {}, {}},
      {R"({"errno":0,"channel_v":"{\"status\":0,\"v\":\"bduss-v\"}"})", true, "success", {}, "bduss-v"},
      {R"({"errno":0,"channel_v":"{\"status\":0,\"v\":5}"})", false, "error", "未获取到登录凭证", {}},
      {R"({"errno":0,"channel_v":"{\"status\":1}"})", true, "waiting", {}, {}},
      {R"({"errno":0,"channel_v":"{\"status\":0.5,\"v\":\"b\"}"})", true, "waiting", {}, {}},
      {R"({"errno":0,"channel_v":"{\"status\":\"0\",\"v\":\"b\"}"})", true, "waiting", {}, {}},
      {R"({"errno":0,"channel_v":"{\"v\":\"b\"}"})", true, "waiting", {}, {}},
      {R"({"errno":0,"channel_v":"not json","data":{"bduss":"bduss-d"}})", true, "success", {}, "bduss-d"},
      {R"({"errno":0,"channel_v":"not json","data":{"bduss":5}})", true, "waiting", {}, {}},
      {R"({"errno":0,"channel_v":"not json"})", true, "waiting", {}, {}},
  };
  for (const auto& c : cases) {
    fake_.queue("/channel/unicast", jsonp(c.reply));
    const auto check = baidu_qr_check(session, env_, store_);
    ASSERT_TRUE(check.ok()) << c.reply << ": " << check.error();
    EXPECT_EQ(check->success, c.success) << c.reply;
    EXPECT_EQ(check->status, c.status) << c.reply;
    EXPECT_EQ(check->message, c.message) << c.reply;
    // A check leaves the start's fields empty, so the caller has to keep the session id from the
    // start.
    EXPECT_EQ(check->qr_sign, std::nullopt);
    EXPECT_EQ(check->session_id, std::nullopt);
    EXPECT_EQ(check->qr_image_url, std::nullopt);
    if (c.bduss) {
      ASSERT_TRUE(check->cookie_string.has_value()) << c.reply;
      EXPECT_NE(check->cookie_string->find("STOKEN=pcs-stoken"), std::string::npos) << *check->cookie_string;
      // The fake keeps the login requests of earlier cases, so only the last one belongs to this
      // case.
      const auto logins = fake_.requests_to("/v3/login/main/qrbdusslogin");
      ASSERT_FALSE(logins.empty());
      EXPECT_EQ(logins.back().param("bduss"), *c.bduss);  // handed over as it came
    } else {
      EXPECT_EQ(check->cookie_string, std::nullopt) << c.reply;
    }
  }
  // The session outlives every answer, success and expiry included.
  EXPECT_EQ(store_.find(session).found, BaiduQrSessionStore::Found::yes);
}

TEST_F(BaiduQr, GoesFromWaitingToSuccessWithACompletedCookie) {
  const std::string session = *start().session_id;
  // Nothing is queued here: the fake itself answers the first poll as waiting and the second as
  // confirmed, so two checks walk through the whole sign-in.
  const auto waiting = baidu_qr_check(session, env_, store_);
  ASSERT_TRUE(waiting.ok());
  EXPECT_EQ(json_text(*waiting),
            R"({"success":true,"message":null,"qr_sign":null,"session_id":null,"status":"waiting","cookie_string":null,"qr_image_url":null})");
  const auto done = baidu_qr_check(session, env_, store_);
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(done->success);
  EXPECT_EQ(done->status, "success");
  ASSERT_TRUE(done->cookie_string.has_value());
  EXPECT_NE(done->cookie_string->find("BDUSS=bduss-from-qr"), std::string::npos) << *done->cookie_string;
}

TEST_F(BaiduQr, ACompletionThatFailsStillReportsTheSignIn) {
  const std::string session = *start().session_id;
  fake_.queue("/channel/unicast", jsonp(R"({"errno":0,"channel_v":"{\"status\":0,\"v\":\"b\"}"})"));
  // The channel has already confirmed the sign-in when the login request fails. The result
  // therefore stays a success, with no cookie and the reason in message, so success alone does not
  // mean that there is a cookie.
  fake_.fail("/v3/login/main/qrbdusslogin");
  const auto check = baidu_qr_check(session, env_, store_);
  ASSERT_TRUE(check.ok());
  EXPECT_TRUE(check->success);
  EXPECT_EQ(check->status, "success");
  EXPECT_EQ(check->cookie_string, std::nullopt);
  ASSERT_TRUE(check->message.has_value());
  EXPECT_TRUE(check->message->starts_with("获取Cookie失败: 调用登录API失败: ")) << *check->message;
}

TEST_F(BaiduQr, FormatFailuresOfTheCheckReject) {
  const std::string session = *start().session_id;
  // These two make the call fail, whereas a well-formed reply with a bad errno gives an ok result
  // with status error.
  fake_.queue("/channel/unicast", "no wrapper");
  EXPECT_EQ(baidu_qr_check(session, env_, store_).error(), "无效的JSONP响应格式");
  fake_.queue("/channel/unicast", "cb({)");
  EXPECT_TRUE(baidu_qr_check(session, env_, store_).error().starts_with("解析状态响应失败: "));
}

TEST_F(BaiduQr, AnOldSessionAnswersUntilTheNextStartRemovesIt) {
  const std::string session = *start().session_id;
  // Age is not enforced by the check: after 601 seconds the session still answers. Old sessions
  // are removed by the next start, which is called here only for that effect.
  clock_.advance_seconds(601);
  EXPECT_EQ(baidu_qr_check(session, env_, store_)->status, "waiting");
  start();
  EXPECT_EQ(json_text(*baidu_qr_check(session, env_, store_)),
            R"({"success":false,"message":"无效的会话ID","qr_sign":null,"session_id":null,"status":null,"cookie_string":null,"qr_image_url":null})");
}

TEST(SigninStores, SessionIdsOfOneStoreAreUnknownToTheOther) {
  BaiduAccountFake baidu;
  CasQrFake quark(CasQrOptions::quark());
  // Both fakes' roles are merged into one set so that a single scope serves both sign-ins. The
  // fakes are declared first because they must outlive the scope that points to them.
  Json roles = baidu.endpoints();
  roles["roles"].update(quark.endpoints()["roles"]);
  EndpointsScope scope(roles);

  const auto quark_start = quark_qr_get_token();
  const auto baidu_start = baidu_qr_get_token();
  ASSERT_TRUE(quark_start.ok() && quark_start->success);
  ASSERT_TRUE(baidu_start.ok() && baidu_start->success);
  EXPECT_EQ(baidu_qr_check_status(*quark_start->session_id)->message, "无效的会话ID");
  EXPECT_EQ(quark_qr_check_status(*baidu_start->session_id)->message, "无效的会话ID");
  // The id still works in its own store, so the refusals above come from the separation of the
  // stores and not from a bad session.
  EXPECT_EQ(baidu_qr_check_status(*baidu_start->session_id)->status, "waiting");
}

}  // namespace
}  // namespace lumdra::drives
