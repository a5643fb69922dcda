/*
 * Walks the QR sign-in through a fake service. qr_get_token sends a risk report, uses the device
 * sign from its reply to request a device code, and puts a session in the store; qr_check_status
 * then polls with that session id. Once the poll yields a token, the same check runs a PKCE
 * authorization, exchanges the code for the drive tokens and looks up the user name. Both calls
 * must share one XunleiSessionStore. Refusals by the service mostly come back as records with
 * status "expired", while unreadable or missing replies are errors.
 */
#include "drives/xunlei/xunlei_signin.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_requests.hpp"
#include "drives/xunlei/xunlei_test_support.hpp"

namespace lumdra::drives::xunlei {
namespace {

using testing::json_text;
using testing::member_order;
using testing::XunleiSetup;

// Accepts a lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
// or b.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The record's members in the order they are written. Members without a value are written as null,
// so a record has this full list in every state.
const std::vector<std::string> kRecordOrder = {"success",      "message",  "device_code", "user_code",
                                               "verification_uri_complete", "session_id", "status",
                                               "access_token", "refresh_token", "device_id", "user_id", "name"};

// With the fake's default options the first check is still pending and the second one succeeds, so
// the two checks below cannot be swapped or merged.
TEST(XunleiSignIn, GoesFromWaitingToSuccessWithTheDriveTokens) {
  XunleiSetup x;
  XunleiSessionStore store;
  auto start = qr_get_token(x.env, store);
  ASSERT_TRUE(start.ok()) << start.error();
  EXPECT_EQ(member_order(json_text(*start)), kRecordOrder);
  EXPECT_TRUE(start->success);
  EXPECT_EQ(start->status, "waiting");
  // Asserted rather than expected, because the session id is dereferenced from here on.
  ASSERT_TRUE(start->session_id);
  EXPECT_TRUE(std::regex_match(*start->session_id, kUuid));
  EXPECT_EQ(start->verification_uri_complete, x.fake.address() + "/d/" + *start->user_code);
  EXPECT_FALSE(start->access_token);

  // The risk report and the device code request as sent.
  const auto risk = x.fake.requests_to("/risk").at(0);
  // The t parameter is the setup's standing clock in milliseconds, and the same number appears
  // inside xl_fp_raw below.
  EXPECT_TRUE(risk.target.starts_with("/risk?cmd=report&t=1700000000000")) << risk.target;
  const auto risk_body = Json::parse(risk.body);
  EXPECT_EQ(member_order(risk.body), (std::vector<std::string>{"version", "xl_fp", "xl_fp_raw", "xl_fp_sign"}));
  EXPECT_EQ(risk_body["version"], 2);
  // The trailing digits are matched by pattern only, so the hash in xl_fp is checked by
  // recomputing it from the raw text that was sent.
  EXPECT_TRUE(std::regex_match(risk_body["xl_fp_raw"].get<std::string>(), std::regex("lumdra-1700000000000-[0-9]+")));
  EXPECT_EQ(risk_body["xl_fp"], md5_hex(risk_body["xl_fp_raw"].get<std::string>()));
  const auto code = x.fake.requests_to("/v1/auth/device/code").at(0);
  EXPECT_EQ(code.body, R"({"client_id":"CO7JaMcRMqwIXY2B","scope":""})");
  EXPECT_EQ(code.header_names(),
            (std::vector<std::string>{"User-Agent", "Content-Type", "x-device-id", "x-device-sign", "x-client-id",
                                      "x-client-version", "x-protocol-version", "x-sdk-version", "Origin",
                                      "Referer"}));
  // The short id and the full sign both stem from the risk reply; the id is 32 hex digits, while
  // the sign is sent whole.
  EXPECT_EQ(*code.header("x-device-id"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(*code.header("x-device-sign"), fakes::XunleiFake::device_sign());

  auto waiting = qr_check_status(*start->session_id, x.env, store);
  ASSERT_TRUE(waiting.ok()) << waiting.error();
  EXPECT_EQ(json_text(*waiting),
            R"({"success":true,"message":"等待扫码确认","device_code":null,"user_code":null,)"
            R"("verification_uri_complete":null,"session_id":null,"status":"waiting","access_token":null,)"
            R"("refresh_token":null,"device_id":null,"user_id":null,"name":null})");

  auto done = qr_check_status(*start->session_id, x.env, store);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(done->success);
  EXPECT_EQ(done->status, "success");
  // The record's device_id is the full device sign, not the 32-digit id from the x-device-id
  // header. Later drive calls take this value as their device id.
  EXPECT_EQ(done->device_id, fakes::XunleiFake::device_sign());
  EXPECT_EQ(done->user_id, "xl-user-1");
  EXPECT_EQ(done->name, "fake-xunlei-user");
  ASSERT_TRUE(done->access_token && done->refresh_token);
  EXPECT_EQ(user_id_from_access_token(*done->access_token), "xl-user-1");
  EXPECT_FALSE(done->message);

  // The authorization used S256 PKCE; the fake checked the verifier against it.
  const auto authorize = Json::parse(x.fake.requests_to("/v1/user/authorize").at(0).body);
  EXPECT_EQ(authorize["code_challenge_method"], "S256");
  EXPECT_EQ(authorize["scope"], "profile offline pan sso user");
  EXPECT_EQ(authorize["redirect_uri"], x.fake.address() + "/login/?sso_sign_in_in_iframe=");
  const auto tokens = x.fake.requests_to("/v1/auth/token");
  // The token endpoint serves the polls as well as the code exchange, so the exchange is the last
  // request there, not the first.
  const auto exchange = Json::parse(tokens.back().body);
  // The verifier is sent only now, and hashing it must give the challenge sent earlier with the
  // authorization.
  EXPECT_EQ(pkce_challenge(exchange["code_verifier"].get<std::string>()), authorize["code_challenge"]);
  EXPECT_EQ(member_order(tokens.back().body),
            (std::vector<std::string>{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
  const auto reg = x.fake.requests_to("/session/v1/register").at(0);
  EXPECT_EQ(reg.param("appname"), "WEB-127.0.0.1");
  EXPECT_EQ(reg.param("devicesign"), fakes::XunleiFake::device_sign());

  // Success removed the session.
  auto again = qr_check_status(*start->session_id, x.env, store);
  // An unknown session is an ordinary result with success false, not an error, so callers have to
  // look at the status.
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->status, "expired");
  EXPECT_EQ(again->message, "二维码已过期");
}

// Two calls must give different verifiers. The challenge has 43 characters because a SHA-256
// digest is 256 bits, base64url holds 6 bits per character, and the padding is left out.
TEST(XunleiSignIn, PkceValuesAreFreshAndOfTheirShape) {
  const Pkce a = make_pkce();
  const Pkce b = make_pkce();
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_TRUE(std::regex_match(a.verifier, std::regex("[A-Za-z0-9]{43}")));
  EXPECT_TRUE(std::regex_match(a.state, std::regex("state-[A-Za-z0-9]{12}")));
  EXPECT_TRUE(std::regex_match(a.challenge, std::regex("[A-Za-z0-9_-]{43}")));
  // SHA-256 of "abc" is ba7816bf…15ad.
  EXPECT_EQ(pkce_challenge("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(XunleiSignIn, AnExpiredDeviceCodeEndsTheSignInAndKeepsTheSession) {
  XunleiSetup x;
  XunleiSessionStore store;
  auto start = qr_get_token(x.env, store);
  ASSERT_TRUE(start.ok()) << start.error();
  x.fake.expire_device_codes();
  auto check = qr_check_status(*start->session_id, x.env, store);
  ASSERT_TRUE(check.ok()) << check.error();
  EXPECT_FALSE(check->success);
  EXPECT_EQ(check->status, "expired");
  EXPECT_EQ(check->message, "登录失败: expired_token");
  // Unlike a success, a failed poll leaves the session in the store.
  EXPECT_EQ(store.find(*start->session_id).found, XunleiSessionStore::Found::yes);
  // The check stopped at the poll, before any authorization was tried.
  EXPECT_TRUE(x.fake.requests_to("/v1/user/authorize").empty());
}

TEST(XunleiSignIn, TokenPollRepliesMapToWaitingOrExpired) {
  // Only an error code other than authorization_pending and slow_down ends the sign-in. A reply
  // with no error member keeps waiting, even with status 200 when it holds no access token. The
  // last row shows that the message takes the error code and not its description.
  const struct {
    int status;
    std::string body, state, message;
  } cases[] = {
      {400, R"({"error":"authorization_pending"})", "waiting", "等待扫码确认"},
      {400, R"({"error":"slow_down"})", "waiting", "等待扫码确认"},
      {400, R"({"error_description":"x"})", "waiting", "等待扫码确认"},
      {200, R"({"token_type":"Bearer"})", "waiting", "等待扫码确认"},
      {400, R"({"error":"access_denied","error_description":"no"})", "expired", "登录失败: access_denied"},
  };
  for (const auto& c : cases) {
    XunleiSetup x;
    XunleiSessionStore store;
    auto start = qr_get_token(x.env, store);
    ASSERT_TRUE(start.ok());
    // Queued after the start, so the reply is there for the first poll.
    x.fake.queue("/v1/auth/token", c.body, c.status);
    auto check = qr_check_status(*start->session_id, x.env, store);
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(check->status, c.state) << c.body;
    EXPECT_EQ(check->message, c.message) << c.body;
    EXPECT_EQ(check->success, c.state != "expired");
  }
}

TEST(XunleiSignIn, ARefusedAuthorizationEndsExpiredAndAFailedUserInfoStillSignsIn) {
  {
    // With no pending polls the first check already gets past the token poll and reaches the
    // authorization. The enclosing block destroys this setup before the next one is built.
    XunleiSetup x({.pending_polls = 0});
    XunleiSessionStore store;
    auto start = qr_get_token(x.env, store);
    ASSERT_TRUE(start.ok());
    x.fake.queue("/v1/user/authorize", R"({"error":"denied"})");
    auto check = qr_check_status(*start->session_id, x.env, store);
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(check->message, R"(authorize 失败: {"error":"denied"})");
    EXPECT_EQ(check->status, "expired");
  }
  XunleiSetup x({.pending_polls = 0});
  XunleiSessionStore store;
  auto start = qr_get_token(x.env, store);
  ASSERT_TRUE(start.ok());
  // The user info request gets no reply at all; the sign-in still succeeds and just leaves the
  // name null.
  x.fake.fail("/v1/user/me");
  auto named = qr_check_status(*start->session_id, x.env, store);
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named->status, "success");
  EXPECT_FALSE(named->name);
}

TEST(XunleiSignIn, StartFailuresAreTheirStepsTexts) {
  // The device sign must be a string that starts with "wdi10." in lower case: the first row fails
  // on case, the second on length, the third on type. Replies that are not JSON get the parse text
  // of their own step.
  const struct {
    std::string path, body;
    std::string prefix;
  } cases[] = {
      {"/risk", R"({"deviceid":"WDI10.abc"})", R"(deviceid 生成失败: {"deviceid":"WDI10.abc"})"},
      {"/risk", R"({"deviceid":"wdi1"})", R"(deviceid 生成失败: {"deviceid":"wdi1"})"},
      {"/risk", R"({"deviceid":5})", R"(deviceid 生成失败: {"deviceid":5})"},
      {"/risk", "<html>", "risk report 解析失败: "},
      {"/v1/auth/device/code", "oops", "device/code 解析失败: "},
  };
  for (const auto& c : cases) {
    XunleiSetup x;
    XunleiSessionStore store;
    x.fake.queue(c.path, c.body);
    auto start = qr_get_token(x.env, store);
    ASSERT_FALSE(start.ok()) << c.body;
    EXPECT_TRUE(start.error().starts_with(c.prefix)) << start.error();
  }

  XunleiSetup x;
  XunleiSessionStore store;
  x.fake.queue("/v1/auth/device/code", R"({"error":"invalid_client"})");
  auto refused = qr_get_token(x.env, store);
  // A readable refusal of the device code is a record with status "expired", whereas the
  // unreadable reply in the table above was an error.
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->message, R"(获取二维码失败: {"error":"invalid_client"})");
  EXPECT_EQ(refused->status, "expired");
  // The queued refusal was used up by the previous call, and the risk report comes first, so this
  // start fails before it asks for a device code.
  x.fake.fail("/risk");
  auto unreachable = qr_get_token(x.env, store);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_TRUE(unreachable.error().starts_with("risk report 请求失败: ")) << unreachable.error();
}

TEST(XunleiSignIn, AShortDeviceSignSendsAnEmptyDeviceId) {
  XunleiSetup x;
  XunleiSessionStore store;
  // The reply is just the prefix. It passes the prefix check, leaves nothing for the id, and the
  // sign-in goes on with an empty x-device-id header instead of failing.
  x.fake.queue("/risk", R"({"deviceid":"wdi10."})");
  auto start = qr_get_token(x.env, store);
  ASSERT_TRUE(start.ok()) << start.error();
  EXPECT_EQ(*x.fake.requests_to("/v1/auth/device/code").at(0).header("x-device-id"), "");
  EXPECT_EQ(*x.fake.requests_to("/v1/auth/device/code").at(0).header("x-device-sign"), "wdi10.");
}

}  // namespace
}  // namespace lumdra::drives::xunlei
