/*
 * Runs the Baidu OAuth device flow against a fake account service and pins the result JSON, the
 * request targets and the error texts. The fixture gives each test a new fake, clock and request
 * environment, and the free functions for device code, poll and refresh are called with them. A
 * reply queued under a path answers the next request to that path, so it must be queued before the
 * call that should receive it. With nothing queued, the fake answers the polls itself, pending at
 * first and then with tokens.
 */
#include "drives/baidu/baidu_oauth.hpp"

#include <gtest/gtest.h>

#include "drives/support/signin_support.hpp"
#include "fakes/account_fakes.hpp"

namespace lumdra::drives {
namespace {

using fakes::BaiduAccountFake;
using fakes::BaiduAccountOptions;
using testing::EndpointsScope;
using testing::json_text;
using testing::ManualClock;
using testing::test_env;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

class BaiduOAuth : public ::testing::Test {
 protected:
  // The fake and app_ both draw on these values, so the client id and secret that the calls send
  // are the ones the fake was set up with.
  static BaiduAccountOptions options() {
    BaiduAccountOptions o;
    o.app_key = "ApjJoaHzCjfRdqmXpscy3381362181yo";
    o.secret = "SecretOfTheTestBuild0123456789ab";
    return o;
  }
  // Members are built in declaration order: fake_ has to exist before scope_ takes its endpoints,
  // and clock_ before test_env gets it for env_.
  BaiduOAuth() : fake_(options()), scope_(fake_.endpoints()), env_(test_env(clock_)) {}

  BaiduAccountFake fake_;
  EndpointsScope scope_;
  ManualClock clock_;
  DriveHttp env_;
  BaiduOAuthApp app_{options().app_key, options().secret};
};

TEST_F(BaiduOAuth, TheDeviceFlowGoesFromWaitingToTokensWithTheUser) {
  const auto code = oauth_device_code(env_, app_);
  ASSERT_TRUE(code.ok()) << code.error();
  // The comparison is on the whole text, so member order counts, and fields that do not apply must
  // appear as null instead of being left out.
  EXPECT_EQ(json_text(*code),
            R"({"success":true,"status":"waiting","message":null,"device_code":"device-code-1","user_code":"A1B2C3D4",)"
            R"("qrcode_url":"https://openapi.baidu.com/device/qrcode/A1B2C3D4","verification_url":"https://openapi.baidu.com/device",)"
            R"("access_token":null,"refresh_token":null,"expires_in":null,"uk":null,"name":null})");

  // The two polls are the same call; only the fake's progress makes the first one pending and the
  // second one successful, so their order matters.
  const auto pending = oauth_poll_token("device-code-1", env_, app_);
  ASSERT_TRUE(pending.ok()) << pending.error();
  // The j delimiter is needed because the message ends in a parenthesis followed by a quote, which
  // would close a plain raw string.
  EXPECT_EQ(json_text(*pending),
            R"j({"success":true,"status":"waiting","message":"等待授权确认(authorization_pending)","device_code":null,)j"
            R"("user_code":null,"qrcode_url":null,"verification_url":null,"access_token":null,"refresh_token":null,)"
            R"("expires_in":null,"uk":null,"name":null})");

  const auto tokens = oauth_poll_token("device-code-1", env_, app_);
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(json_text(*tokens),
            R"({"success":true,"status":"success","message":null,"device_code":null,"user_code":null,"qrcode_url":null,)"
            R"("verification_url":null,"access_token":"access-token-1","refresh_token":"refresh-token-1",)"
            R"("expires_in":2592000,"uk":"1234567890","name":"fake-baidu-user"})");

  // A refresh yields a new pair: the refresh token in the result differs from the one sent. The
  // user name is filled in here too, as after a successful poll.
  const auto renewed = oauth_refresh_token("refresh-token-1", env_, app_);
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_EQ(renewed->access_token, "access-token-1-2");
  EXPECT_EQ(renewed->refresh_token, "refresh-token-1-2");
  EXPECT_EQ(renewed->name, "fake-baidu-user");

  // Six requests: the device code, two polls, the user lookup at index 3, the refresh at index 4,
  // and one more after it.
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 6u);
  const std::string key = "&client_id=" + app_.app_key + "&client_secret=" + app_.secret;
  // The device code request carries the client id but no secret; both token requests end in the id
  // and the secret.
  EXPECT_EQ(requests[0].target,
            "/oauth/2.0/device/code?response_type=device_code&client_id=" + app_.app_key + "&scope=basic,netdisk");
  EXPECT_EQ(requests[1].target, "/oauth/2.0/token?grant_type=device_token&code=device-code-1" + key);
  EXPECT_EQ(requests[3].host, fake_.host_of("pan"));
  EXPECT_EQ(requests[3].target, "/rest/2.0/xpan/nas?method=uinfo&access_token=access-token-1");
  EXPECT_EQ(requests[4].target, "/oauth/2.0/token?grant_type=refresh_token&refresh_token=refresh-token-1" + key);
  for (const auto& r : requests) EXPECT_EQ(*r.header("User-Agent"), kUserAgent);
}

TEST_F(BaiduOAuth, PollErrorsKeepWaitingExceptExpiryAndRefusal) {
  // Only expired_token and authorization_declined end the flow. An empty access token counts as
  // absent and a non-string error such as 5 as no error, so both keep waiting. A failure message
  // joins code and description with a space, which stays at the end when the description is empty;
  // a waiting message drops the description.
  const struct {
    std::string reply;
    std::string status;
    bool success;
    std::string message;
  } cases[] = {
      {R"({"error":"slow_down","error_description":"poll slower"})", "waiting", true, "等待授权确认(slow_down)"},
      {R"({"error":"authorization_pending"})", "waiting", true, "等待授权确认(authorization_pending)"},
      {R"({"error":"expired_token","error_description":"code expired"})", "expired", false,
       "授权失败: expired_token code expired"},
      {R"({"error":"authorization_declined","error_description":""})", "expired", false,
       "授权失败: authorization_declined "},
      {R"({})", "waiting", true, "等待授权确认(no_error)"},
      {R"({"access_token":"","error":5})", "waiting", true, "等待授权确认(no_error)"},
  };
  for (const auto& c : cases) {
    fake_.queue("/oauth/2.0/token", c.reply);
    const auto poll = oauth_poll_token("device-code-1", env_, app_);
    ASSERT_TRUE(poll.ok()) << poll.error();
    EXPECT_EQ(json_text(*poll), json_text(oauth_result_from_status(c.status, c.message))) << c.reply;
    // The expected text above comes from oauth_result_from_status itself, so the success flag is
    // also checked against a literal from the table.
    EXPECT_EQ(poll->success, c.success) << c.reply;
  }
}

TEST_F(BaiduOAuth, TokenRepliesWithOddFieldsStillSucceed) {
  // Optional fields degrade without failing the sign-in. Only a JSON integer counts as expires_in:
  // "3600" and 1.5 give nothing, while -1 passes through unchanged. A numeric uk of 42 becomes the
  // text "42", an empty string counts as absent, and a user lookup that reports an error or is not
  // JSON leaves uk and name empty.
  const struct {
    std::string token_reply;
    std::string uinfo_reply;
    std::optional<std::string> refresh;
    std::optional<std::int64_t> expires_in;
    std::optional<std::string> uk;
    std::optional<std::string> name;
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"","expires_in":"3600"})", R"({"errno":0,"uk":42,"netdisk_name":"nd"})",
       std::nullopt, std::nullopt, "42", "nd"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600})", R"({"errno":-6})", "r", 3600, std::nullopt,
       std::nullopt},
      {R"({"access_token":"a","expires_in":1.5})", R"({"errno":0,"baidu_name":"","netdisk_name":""})", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {R"({"access_token":"a","expires_in":-1})", "not json", std::nullopt, -1, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // One successful poll makes two requests, the token request and then the user lookup, so both
    // replies are queued before the call.
    fake_.queue("/oauth/2.0/token", c.token_reply);
    fake_.queue("/rest/2.0/xpan/nas", c.uinfo_reply);
    const auto poll = oauth_poll_token("device-code-1", env_, app_);
    ASSERT_TRUE(poll.ok()) << poll.error();
    EXPECT_EQ(poll->status, "success") << c.token_reply;
    EXPECT_EQ(poll->access_token, "a");
    EXPECT_EQ(poll->refresh_token, c.refresh) << c.token_reply;
    EXPECT_EQ(poll->expires_in, c.expires_in) << c.token_reply;
    EXPECT_EQ(poll->uk, c.uk) << c.uinfo_reply;
    EXPECT_EQ(poll->name, c.name) << c.uinfo_reply;
  }
}

TEST_F(BaiduOAuth, RepliesWithoutTheirKeyMember) {
  // Valid JSON without a device code is still an ok result, with status error and the reply in its
  // message. Only a body that does not parse makes the call itself fail.
  fake_.queue("/oauth/2.0/device/code", R"({"error":"invalid_client","n":1})");
  EXPECT_EQ(json_text(*oauth_device_code(env_, app_)),
            json_text(oauth_result_from_status("error", R"(获取设备码失败: {"error":"invalid_client","n":1})")));

  // With a device code present, a user code of the wrong type becomes an empty string, and both
  // links stay empty too.
  fake_.queue("/oauth/2.0/device/code", R"({"device_code":"dc","user_code":7})");
  const auto partial = oauth_device_code(env_, app_);
  EXPECT_EQ(partial->user_code, "");
  EXPECT_EQ(partial->qrcode_url, "");
  EXPECT_EQ(partial->verification_url, "");

  const auto refused = oauth_refresh_token("unknown", env_, app_);
  EXPECT_EQ(json_text(*refused), json_text(oauth_result_from_status("error", "刷新 token 失败: invalid_grant")));
  EXPECT_FALSE(refused->success);

  // Each of the three calls has its own prefix for a parse failure, and an empty body fails in the
  // same way as broken JSON.
  fake_.queue("/oauth/2.0/token", "<html>");
  EXPECT_TRUE(oauth_poll_token("d", env_, app_).error().starts_with("token 轮询解析失败: "));
  fake_.queue("/oauth/2.0/token", "");
  EXPECT_TRUE(oauth_refresh_token("r", env_, app_).error().starts_with("refresh 解析失败: "));
  fake_.queue("/oauth/2.0/device/code", "{");
  EXPECT_TRUE(oauth_device_code(env_, app_).error().starts_with("device/code 解析失败: "));
}

TEST_F(BaiduOAuth, ThePollLogLineMasksTheDeviceCode) {
  // The reply repeats the device code and adds a refresh token, so the masking must also cover the
  // full reply in the log line, not just the argument. The mask keeps four characters:
  // device-code-1 becomes devi***.
  fake_.queue("/oauth/2.0/token", R"({"error":"slow_down","device_code":"device-code-1","refresh_token":"rt-secret"})");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(oauth_poll_token("device-code-1", env_, app_).ok());
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(out.starts_with("[baidu_oauth] poll device_code=devi*** error=slow_down desc= full={")) << out;
  EXPECT_EQ(out.find("device-code-1"), std::string::npos) << out;
  EXPECT_EQ(out.find("rt-secret"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumdra::drives
