/*
 * Walks the QR sign-in of the Quark and UC drives through a fake account service. qr_get_token
 * opens a session in a QrSessionStore, qr_check_status polls with its id, and a confirmed scan
 * leads to a chain of page visits whose Set-Cookie values become the result. An EndpointsScope
 * points the drives at the fake, so it has to be in place before the first call. A manual clock
 * lets a test age sessions without waiting. Refusals by the service come back as ordinary records,
 * often compared as whole JSON texts, while transport and parse failures come back as errors.
 */
#include "drives/quark/quark_qr_login.hpp"
#include "drives/quark/quark_qr.hpp"
#include "drives/quark/uc_qr.hpp"

#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "drives/support/signin_support.hpp"
#include "fakes/account_fakes.hpp"

namespace lumdra::drives {
namespace {

using fakes::CasQrFake;
using fakes::CasQrOptions;
using testing::EndpointsScope;
using testing::json_text;
using testing::ManualClock;
using testing::test_env;

// A lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(SetCookiePair, ReadsTheFirstSegmentOfAValue) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  // Only the text before the first semicolon counts, and it is split at the first equals sign, so
  // "c=x=y" gives the value "x=y". Spaces around name and value are trimmed and an empty value is
  // kept. A tab inside a value passes, while the control byte 0x01 or a byte beyond ASCII refuses
  // the whole pair.
  const struct {
    std::string value;
    Pair expected;
  } cases[] = {
      {"a=1; Path=/", Pair{{"a", "1"}}},
      {"  name  =  value  ; HttpOnly", Pair{{"name", "value"}}},
      {"novalue; Secure", std::nullopt},
      {"c=x=y", Pair{{"c", "x=y"}}},
      {"d=", Pair{{"d", ""}}},
      {"e=tab\tinside", Pair{{"e", "tab\tinside"}}},
      {"f=\xE5\x80\xBC", std::nullopt},  // a byte beyond ASCII
      {"g=1\x01", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(set_cookie_pair(c.value), c.expected) << c.value;
}

// One drive with what its sign-in must produce, so a single test body can serve both drives.
struct DriveCase {
  const QrDrive* drive;
  // A function, not a value: the options are built when the test body calls it.
  CasQrOptions (*options)();
  // Request targets with their query, in the order the visits must happen.
  std::vector<std::string> visits;
  std::string cookies;  // the success reply's cookies as JSON
};

class QrSignIn : public ::testing::TestWithParam<DriveCase> {};

TEST_P(QrSignIn, GoesFromWaitingToSuccessWithTheDrivesCookies) {
  const DriveCase& c = GetParam();
  CasQrFake fake(c.options());
  EndpointsScope scope(fake.endpoints());
  ManualClock clock;
  QrSessionStore store;
  const DriveHttp env = test_env(clock);

  auto start = qr_get_token(*c.drive, env, store);
  ASSERT_TRUE(start.ok()) << start.error();
  ASSERT_TRUE(start->session_id.has_value());
  EXPECT_TRUE(std::regex_match(*start->session_id, kUuid));
  EXPECT_EQ(json_text(*start), R"({"success":true,"message":null,"token":"qr-token-1","session_id":")" +
                                   *start->session_id + R"(","status":null,"cookies":null})");
  const auto token_requests = fake.requests_to("/cas/ajax/getTokenForQrcodeLogin");
  ASSERT_EQ(token_requests.size(), 1u);
  const std::string& target = token_requests[0].target;
  EXPECT_TRUE(target.starts_with("/cas/ajax/getTokenForQrcodeLogin?client_id=" + std::string(c.drive->client_id) +
                                 "&v=1.2&request_id="))
      << target;
  // The id sent to the service and the session id handed to the caller must be separate values.
  EXPECT_NE(token_requests[0].param("request_id"), *start->session_id);

  // With these options the fake answers the first poll as waiting and the second as confirmed, so
  // the two checks must run in this order.
  auto waiting = qr_check_status(*c.drive, *start->session_id, env, store);
  ASSERT_TRUE(waiting.ok()) << waiting.error();
  EXPECT_EQ(json_text(*waiting),
            R"({"success":true,"message":null,"token":null,"session_id":null,"status":"waiting","cookies":null})");

  auto done = qr_check_status(*c.drive, *start->session_id, env, store);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(json_text(*done), R"({"success":true,"message":null,"token":null,"session_id":null,"status":"success",)"
                              R"("cookies":)" + c.cookies + "}");

  const auto checks = fake.requests_to("/cas/ajax/getServiceTicketByQrcodeToken");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].param("token"), "qr-token-1");
  // Each poll carries a new request_id, while the token stays the one issued at the start.
  EXPECT_NE(checks[0].param("request_id"), checks[1].param("request_id"));

  // The visits, in order, each with the four headers.
  std::vector<std::string> visited;
  for (const auto& r : fake.requests()) {
    // Paths under /cas/ are the token and ticket calls checked above; what remains are the page
    // visits.
    if (r.path.starts_with("/cas/")) continue;
    visited.push_back(r.target);
    EXPECT_EQ(*r.header("User-Agent"), c.drive->user_agent);
    EXPECT_EQ(*r.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(*r.header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
    EXPECT_EQ(*r.header("Referer"), fake.address() + "/");
    // Cookies set by one visit are collected for the result but not sent along with the next
    // visit.
    EXPECT_EQ(r.header("Cookie"), nullptr);
  }
  EXPECT_EQ(visited, c.visits);
}

// Both drives share one flow but differ in visits and cookies: Quark makes a fourth visit that UC
// does not. The cookies are expected in key order because the result holds them in a std::map. The
// closing lambda names the cases, giving "quark" for client id 532 and "uc" otherwise.
INSTANTIATE_TEST_SUITE_P(
    Drives, QrSignIn,
    ::testing::Values(
        DriveCase{&kQuarkQr, &CasQrOptions::quark,
                  {"/account/info?st=service-ticket-1&lw=scan", "/?ticket=service-ticket-1", "/list",
                   "/api/initialize/getUserState"},
                  R"({"__kp":"kp-value","__pus":"pus-value","__puus":"puus-value","__uid":"uid-value"})"},
        DriveCase{&kUcQr, &CasQrOptions::uc,
                  {"/account/info?st=service-ticket-1&lw=scan", "/?ticket=service-ticket-1", "/list"},
                  R"({"__pus":"uc-pus-value","__puus":"uc-puus-value"})"}),
    [](const auto& info) { return std::string(info.param.drive->client_id == "532" ? "quark" : "uc"); });

TEST(QrSignInStore, OneStoreServesBothDrivesAndOnlyAStartPurges) {
  CasQrOptions uc = CasQrOptions::uc();
  // By default both fakes issue qr-token-1, as the sign-in test above shows. A token of its own
  // lets the UC fake reject the Quark one; with equal tokens the crossing would go unnoticed.
  uc.token = "uc-token";
  CasQrFake quark_fake(CasQrOptions::quark());
  CasQrFake uc_fake(uc);
  Json roles = quark_fake.endpoints();
  // The roles of both fakes are merged into one object so that a single scope covers both drives.
  // On a shared key, update would keep the UC entry.
  roles["roles"].update(uc_fake.endpoints()["roles"]);
  EndpointsScope scope(roles);
  ManualClock clock;
  QrSessionStore store;
  const DriveHttp env = test_env(clock);

  const auto quark = qr_get_token(kQuarkQr, env, store);
  ASSERT_TRUE(quark.ok()) << quark.error();
  // A Quark session checked with UC sends its token to the UC service.
  const auto crossed = qr_check_status(kUcQr, *quark->session_id, env, store);
  ASSERT_TRUE(crossed.ok()) << crossed.error();
  EXPECT_EQ(crossed->status, "unknown");
  EXPECT_EQ(crossed->message, "token无效");
  ASSERT_EQ(uc_fake.requests_to("/cas/ajax/getServiceTicketByQrcodeToken").size(), 1u);
  EXPECT_EQ(uc_fake.requests_to("/cas/ajax/getServiceTicketByQrcodeToken")[0].param("token"), "qr-token-1");

  // Long past 600 seconds the session still answers, until a start runs.
  clock.advance_seconds(700);
  // The crossed check went to the UC fake, so this is the first poll the Quark fake sees, and it
  // answers waiting.
  const auto late = qr_check_status(kQuarkQr, *quark->session_id, env, store);
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(late->status, "waiting");
  // The start is made for UC, yet it removes the aged Quark session: the purge covers the whole
  // store, not one drive.
  ASSERT_TRUE(qr_get_token(kUcQr, env, store).ok());
  const auto purged = qr_check_status(kQuarkQr, *quark->session_id, env, store);
  // An unknown session is not an error result: ok() holds, and the record itself says success
  // false.
  ASSERT_TRUE(purged.ok());
  EXPECT_EQ(json_text(*purged),
            R"({"success":false,"message":"无效的会话ID","token":null,"session_id":null,"status":null,"cookies":null})");
}

TEST(QrSignInReplies, StartAndCheckAnswersOfTheService) {
  // A start without a usable token gives success false, while an odd check reply keeps success
  // true with status unknown. The status has to be a JSON number: the text "2000000" does not
  // count as success in either call. A message from the service is passed on, and a fixed text
  // stands in when there is none.
  const struct {
    std::string path;
    std::string body;
    std::string reply;  // JSON of the record
  } cases[] = {
      {"/cas/ajax/getTokenForQrcodeLogin", R"({"status":2000000,"message":"无token"})",
       R"({"success":false,"message":"无token","token":null,"session_id":null,"status":null,"cookies":null})"},
      {"/cas/ajax/getTokenForQrcodeLogin", R"({"status":2000000,"data":{"members":{}}})",
       R"({"success":false,"message":"获取token失败","token":null,"session_id":null,"status":null,"cookies":null})"},
      {"/cas/ajax/getTokenForQrcodeLogin", R"({"status":"2000000","data":{"members":{"token":"t"}}})",
       R"({"success":false,"message":"获取token失败","token":null,"session_id":null,"status":null,"cookies":null})"},
      {"/cas/ajax/getServiceTicketByQrcodeToken", R"({"status":"2000000","message":"文本状态"})",
       R"({"success":true,"message":"文本状态","token":null,"session_id":null,"status":"unknown","cookies":null})"},
      {"/cas/ajax/getServiceTicketByQrcodeToken", R"({"status":2000000,"data":{"members":{}}})",
       R"({"success":true,"message":"响应中没有service_ticket信息","token":null,"session_id":null,)"
       R"("status":"unknown","cookies":null})"},
      {"/cas/ajax/getServiceTicketByQrcodeToken", R"({"status":50004002})",
       R"({"success":true,"message":"未知状态","token":null,"session_id":null,"status":"unknown","cookies":null})"},
  };
  for (const auto& c : cases) {
    CasQrFake fake(CasQrOptions::quark());
    EndpointsScope scope(fake.endpoints());
    ManualClock clock;
    QrSessionStore store;
    const DriveHttp env = test_env(clock);
    // The reply is queued for one path only, so in the check cases the start below still gets the
    // fake's normal token.
    fake.queue(c.path, c.body);
    if (c.path == "/cas/ajax/getTokenForQrcodeLogin") {
      const auto start = qr_get_token(kQuarkQr, env, store);
      ASSERT_TRUE(start.ok()) << start.error();
      EXPECT_EQ(json_text(*start), c.reply) << c.body;
      continue;
    }
    const auto start = qr_get_token(kQuarkQr, env, store);
    ASSERT_TRUE(start.ok() && start->success) << c.body;
    const auto check = qr_check_status(kQuarkQr, *start->session_id, env, store);
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(json_text(*check), c.reply) << c.body;
  }
}

// Confirms a Quark sign-in on `fake` and returns the successful check.
QrLoginResult confirmed_check() {
  // Polls only once, so the options must set waiting_polls to 0, or the result would still be
  // waiting. An EndpointsScope for the fake must already be alive in the caller.
  ManualClock clock;
  QrSessionStore store;
  const DriveHttp env = test_env(clock, std::chrono::milliseconds(2000));
  const auto start = qr_get_token(kQuarkQr, env, store);
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns a result.
  EXPECT_TRUE(start.ok() && start->success);
  auto check = qr_check_status(kQuarkQr, *start->session_id, env, store);
  EXPECT_TRUE(check.ok()) << check.error();
  return check.ok() ? *check : QrLoginResult{};
}

TEST(QrSignInVisits, ALaterVisitReplacesACookieOfTheSameName) {
  CasQrOptions options = CasQrOptions::quark();
  options.waiting_polls = 0;
  // The entry without an equals sign yields no pair and is skipped. __pus is first set to "first"
  // and then overwritten by the /list visit, which comes later, so "second" remains.
  options.visit_cookies = {{"/account/info", {"__pus=first; Path=/", "junk-without-equals"}},
                           {"/list", {"__pus=second"}}};
  CasQrFake fake(options);
  EndpointsScope scope(fake.endpoints());
  const QrLoginResult result = confirmed_check();
  ASSERT_TRUE(result.cookies.has_value());
  EXPECT_EQ(*result.cookies, (std::map<std::string, std::string>{{"__pus", "second"}}));
}

TEST(QrSignInVisits, NoUsableCookieGivesTheTicketAndANote) {
  CasQrOptions options = CasQrOptions::quark();
  options.waiting_polls = 0;
  // Neither value gives a pair: the first segment "Secure" has no equals sign, and the byte E5 is
  // outside ASCII. With nothing collected, the cookies field carries the ticket and a note
  // instead.
  options.visit_cookies = {{"/account/info", {"Secure; HttpOnly", "\xE5=\xE5"}}};
  CasQrFake fake(options);
  EndpointsScope scope(fake.endpoints());
  EXPECT_EQ(json_text(confirmed_check()),
            R"({"success":true,"message":null,"token":null,"session_id":null,"status":"success",)"
            R"("cookies":{"note":"未获取到有效Cookie，但ticket可用于手动登录","ticket":"service-ticket-1"}})");
}

TEST(QrSignInVisits, AVisitWithoutResponseEndsTheVisits) {
  CasQrOptions options = CasQrOptions::quark();
  options.waiting_polls = 0;
  CasQrFake fake(options);
  // Breaks the third of the four Quark visits, so the getUserState visit after it must not take
  // place.
  fake.fail("/list");
  EndpointsScope scope(fake.endpoints());
  const QrLoginResult result = confirmed_check();
  // The scan was confirmed before the visits began, so the status stays success. The failure shows
  // only in the message and in the absent cookies; none from the earlier visits are returned.
  EXPECT_EQ(result.status, "success");
  EXPECT_FALSE(result.cookies.has_value());
  ASSERT_TRUE(result.message.has_value());
  EXPECT_TRUE(result.message->starts_with("获取cookies失败: 访问list页面失败: ")) << *result.message;
  EXPECT_TRUE(fake.requests_to("/api/initialize/getUserState").empty());
}

TEST(QrSignInFailures, TransportAndFormatFailuresReject) {
  ManualClock clock;
  QrSessionStore store;
  const DriveHttp env = test_env(clock, std::chrono::milliseconds(2000));
  {
    // This scope ends with the block, so the dead address is out of use before the fake's
    // endpoints are set below.
    EndpointsScope scope(Json{{"roles", {{"quark_account", "http://127.0.0.1:1"}}}});
    const auto start = qr_get_token(kQuarkQr, env, store);
    ASSERT_FALSE(start.ok());
    EXPECT_TRUE(start.error().starts_with("请求失败: ")) << start.error();
  }
  CasQrFake fake(CasQrOptions::quark());
  EndpointsScope scope(fake.endpoints());
  fake.queue("/cas/ajax/getTokenForQrcodeLogin", "<html>");
  const auto start = qr_get_token(kQuarkQr, env, store);
  ASSERT_FALSE(start.ok());
  EXPECT_TRUE(start.error().starts_with("解析响应失败: ")) << start.error();

  // The failed start used up the queued reply, so this one gets the normal answer, and it shows
  // that the same store still works after two failures.
  const auto fresh = qr_get_token(kQuarkQr, env, store);
  ASSERT_TRUE(fresh.ok() && fresh->success);
  // An empty body is not a JSON document, so it ends in the same parse error as the HTML reply,
  // not in a record with status unknown.
  fake.queue("/cas/ajax/getServiceTicketByQrcodeToken", "");
  const auto check = qr_check_status(kQuarkQr, *fresh->session_id, env, store);
  ASSERT_FALSE(check.ok());
  EXPECT_TRUE(check.error().starts_with("解析响应失败: ")) << check.error();
}

}  // namespace
}  // namespace lumdra::drives
