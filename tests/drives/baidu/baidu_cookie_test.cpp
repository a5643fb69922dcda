/*
 * Drives the completion of a Baidu cookie from a BDUSS value against BaiduAccountFake, which
 * records each request. EndpointsScope points the code at the fake's hosts, so it has to be alive
 * before the completion runs. The first group passes its own env with a ManualClock, which makes
 * the timestamps in the addresses predictable; the second calls the command, which adds trimming
 * and the refusal of an empty value. Together they show which cookies are merged, which host wins
 * and which failures are tolerated.
 */
#include "drives/baidu/baidu_cookie.hpp"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "drives/support/signin_support.hpp"
#include "fakes/account_fakes.hpp"

namespace lumdra::drives {
namespace {

using fakes::BaiduAccountFake;
using fakes::BaiduAccountOptions;
using testing::EndpointsScope;
using testing::ManualClock;
using testing::test_env;

// The cookie string as name to value; each name must appear once.
std::map<std::string, std::string> cookie_map(const std::string& cookie) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at <= cookie.size()) {
    // Without a further separator, find gives npos and min turns it into the end of the string.
    // For "a=1; b=2" the pieces are 0 to 3 and 5 to 8; at then becomes 10, past the size of 8, and
    // the loop ends.
    const auto end = std::min(cookie.find("; ", at), cookie.size());
    const std::string piece = cookie.substr(at, end - at);
    const auto eq = piece.find('=');
    // Splits at the first equals sign, so a value may contain more of them. emplace refuses a name
    // already present, which is how a repeated cookie is noticed.
    EXPECT_TRUE(out.emplace(piece.substr(0, eq), piece.substr(eq + 1)).second) << "twice: " << piece;
    at = end + 2;
  }
  return out;
}

TEST(BaiduCookie, CollectsTheCookiesOfTheDriveAndPcsHosts) {
  BaiduAccountFake fake;
  EndpointsScope scope(fake.endpoints());
  ManualClock clock;
  const auto cookie = complete_baidu_cookie(test_env(clock), "bduss-1");
  ASSERT_TRUE(cookie.ok()) << cookie.error();
  // STOKEN came twice: as a domain cookie on the passport's redirect and
  // host-only from the PCS; the PCS value wins. PTOKEN belongs to the
  // passport host alone.
  EXPECT_EQ(cookie_map(*cookie), (std::map<std::string, std::string>{{"BAIDUID", "baiduid-value"},
                                                                      {"BDUSS", "bduss-1"},
                                                                      {"PANPSC", "panpsc-value"},
                                                                      {"STOKEN", "pcs-stoken"},
                                                                      {"pcsett", "pcsett-value"}}));

  const std::string pan = fake.address(fake.host_of("pan"));
  // Read after the completion has run, so the matches below rely on the clock still showing the
  // time used in the requests.
  const std::string t = std::to_string(clock.unix_ms.load());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 5u);
  std::string u;
  // Percent-encodes the return address as a query value: letters, digits and - . _ ~ stay, the
  // rest becomes upper-case hex. "?tag=8" turns into "%3Ftag%3D8".
  for (const char ch : pan + "/buy/center?tag=8&from=loginpage&time=" + t) {
    const bool keep = std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
    u += keep ? std::string(1, ch) : std::string(hex);
  }
  EXPECT_EQ(requests[0].host, fake.host_of("passport"));
  // The same millisecond time appears as v, as tt and inside u. The outer time parameter is in
  // seconds, made by dropping the last three digits: 1700000000123 becomes 1700000000.
  EXPECT_EQ(requests[0].target, "/v3/login/main/qrbdusslogin?v=" + t + "&bduss=bduss-1&u=" + u +
                                    "&loginVersion=v4&qrcode=1&tpl=netdisk&apiver=v3&tt=" + t +
                                    "&traceid=&time=" + t.substr(0, t.size() - 3) + "&callback=bd__cbs__slg1un");
  // Nothing has been collected yet; the BDUSS travels in the query of this first request.
  EXPECT_EQ(requests[0].header("Cookie"), nullptr);
  // The redirect's target got the cookies set on the redirect.
  EXPECT_EQ(requests[1].host, fake.host_of("pan"));
  EXPECT_EQ(requests[1].path, "/buy/center");
  // A request header may carry BDUSS twice, whereas the returned string may not, as cookie_map
  // checks above.
  EXPECT_EQ(*requests[1].header("Cookie"), "BDUSS=bduss-1; BDUSS=bduss-1; STOKEN=passport-stoken");
  EXPECT_EQ(requests[2].target, "/disk/main?from=homeFlow");
  EXPECT_EQ(requests[3].host, fake.host_of("pcs"));
  EXPECT_EQ(requests[3].target, "/rest/2.0/pcs/file?method=plantcookie&type=ett");
  EXPECT_EQ(requests[4].target, "/rest/2.0/pcs/file?method=plantcookie&type=stoken&source=pcs");
  for (const auto& r : requests) {
    EXPECT_EQ(*r.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
              "Safari/537.36");
  }
}

TEST(BaiduCookie, FailedVisitsAfterTheSignInLeaveWhatWasSet) {
  // The sign-in's own redirect must arrive; the visits after it may fail.
  BaiduAccountFake fake;
  fake.fail("/disk/main");
  // Matches by path, so both PCS requests fail. PANPSC and pcsett are then missing from the
  // result, and STOKEN keeps the passport's value because no PCS value replaces it.
  fake.fail("/rest/2.0/pcs/file");
  EndpointsScope scope(fake.endpoints());
  ManualClock clock;
  const auto cookie = complete_baidu_cookie(test_env(clock, std::chrono::milliseconds(2000)), "b");
  ASSERT_TRUE(cookie.ok()) << cookie.error();
  EXPECT_EQ(cookie_map(*cookie), (std::map<std::string, std::string>{{"BAIDUID", "baiduid-value"}, {"BDUSS", "b"}, {"STOKEN", "passport-stoken"}}));
}

TEST(BaiduCookie, AHostWhoseCookiesAreNotAsciiCountsAsEmpty) {
  BaiduAccountOptions options;
  // Three bytes above 0x7F. One such value discards all cookies of the PCS host, including pcsett,
  // and STOKEN falls back to the one from the passport.
  options.pcs_stoken = "\xE5\x80\xBC";
  BaiduAccountFake fake(options);
  EndpointsScope scope(fake.endpoints());
  ManualClock clock;
  const auto cookie = complete_baidu_cookie(test_env(clock), "b");
  ASSERT_TRUE(cookie.ok());
  const auto cookies = cookie_map(*cookie);
  EXPECT_EQ(cookies.at("STOKEN"), "passport-stoken");
  EXPECT_FALSE(cookies.contains("pcsett"));
}

TEST(BaiduCookie, OnlyTheSignInRequestCanFailTheCompletion) {
  ManualClock clock;
  // Sends the sign-in to a loopback port where no server is expected, so the first request cannot
  // connect. Unlike the later visits, its failure ends the completion with an error.
  EndpointsScope scope(Json{{"roles", {{"baidu_passport", "http://127.0.0.1:1"}}}});
  const auto cookie = complete_baidu_cookie(test_env(clock), "b");
  ASSERT_FALSE(cookie.ok());
  EXPECT_TRUE(cookie.error().starts_with("调用登录API失败: ")) << cookie.error();
}

TEST(BaiduCookieCommand, TrimsTheValueAndRefusesAnEmptyOne) {
  BaiduAccountFake fake;
  EndpointsScope scope(fake.endpoints());
  EXPECT_EQ(baidu_complete_cookie_from_bduss(" \t ").error(), "BDUSS 为空");
  // The refusal comes before any network traffic.
  EXPECT_TRUE(fake.requests().empty());

  const auto cookie = baidu_complete_cookie_from_bduss("  bduss-2\n");
  ASSERT_TRUE(cookie.ok()) << cookie.error();
  EXPECT_EQ(cookie_map(*cookie).at("BDUSS"), "bduss-2");
  EXPECT_EQ(fake.requests().front().param("bduss"), "bduss-2");
}

TEST(BaiduCookieCommand, TrimsUnicodeWhiteSpace) {
  BaiduAccountFake fake;
  EndpointsScope scope(fake.endpoints());
  // Ideographic space, no-break space and line separator take several bytes in UTF-8, so trimming
  // byte by byte for ASCII blanks would leave them and send a blank BDUSS.
  for (const char* blank : {"\u3000", "\u00A0", " \u3000\u00A0\u2028\t"}) {
    EXPECT_EQ(baidu_complete_cookie_from_bduss(blank).error(), "BDUSS 为空") << blank;
  }
  EXPECT_TRUE(fake.requests().empty());

  const auto cookie = baidu_complete_cookie_from_bduss("\u3000bduss-3\u00A0");
  ASSERT_TRUE(cookie.ok()) << cookie.error();
  // The first request is the sign-in, so its parameter shows the value exactly as it was after
  // trimming both ends.
  EXPECT_EQ(fake.requests().front().param("bduss"), "bduss-3");
}

}  // namespace
}  // namespace lumdra::drives
