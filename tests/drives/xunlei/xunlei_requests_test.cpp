#include "drives/xunlei/xunlei_requests.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/url.hpp"
#include "drives/xunlei/xunlei_test_support.hpp"

namespace lumdra::drives::xunlei {
namespace {

using testing::XunleiSetup;

std::string token_with_payload(std::string payload) {
  std::string text = base64::encode(payload);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return "eyJhbGciOiJub25lIn0." + text + ".sig";
}

TEST(XunleiRules, PercentEncodingKeepsOnlyUnreservedBytes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a/b?c=d&e", "a%2Fb%3Fc%3Dd%26e"},
      {"中", "%E4%B8%AD"},
      {"../x", "..%2Fx"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(XunleiRules, DriveDeviceIdCutsOnlyAtCharacterBoundaries) {
  const std::string thirty_two = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string stored, drive, signin;
  } cases[] = {
      {"wdi10." + thirty_two, thirty_two, thirty_two},               // exactly 38 bytes
      {"wdi10." + thirty_two + "tail", thirty_two, thirty_two},      // longer
      {"wdi10." + thirty_two.substr(1), "wdi10." + thirty_two.substr(1), ""},  // 37 bytes: whole
      {"wdi1\xE4\xB8\xAD" + thirty_two, "wdi1\xE4\xB8\xAD" + thirty_two, ""},  // a character across offset 6
      {"wdi10." + thirty_two.substr(0, 31) + "\xE4\xB8\xAD", "wdi10." + thirty_two.substr(0, 31) + "\xE4\xB8\xAD",
       ""},  // across offset 38
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drive_device_id(c.stored), c.drive) << c.stored;
    EXPECT_EQ(signin_device_id(c.stored), c.signin) << c.stored;
  }
}

TEST(XunleiRules, UserIdComesFromTheTokensPayloadSub) {
  const struct {
    std::string token, user_id;
  } cases[] = {
      {token_with_payload(R"({"sub":"u-42","exp":1})"), "u-42"},
      {token_with_payload(R"({"sub":"u-42"})") + "=", "u-42"},  // the signature piece is not read
      {"no-dots", ""},
      {token_with_payload(R"({"sub":42})"), ""},
      {token_with_payload(R"(["sub"])"), ""},
      {token_with_payload("not json"), ""},
      {"a.eyJzdWIiOiJ1In0=.c", ""},  // padding in the payload
      {"a.eyJzdWIiOiJ1In0+.c", ""},  // the standard alphabet
      {"a.e.c", ""},                 // impossible length
  };
  for (const auto& c : cases) EXPECT_EQ(user_id_from_access_token(c.token), c.user_id) << c.token;
}

TEST(XunleiRules, ExcerptsCountCharactersNotBytes) {
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "中";
  EXPECT_EQ(excerpt_text(chinese, 200).size(), 600u);
  EXPECT_EQ(excerpt_text("short", 200), "short");
  const Json reply = {{"z", 1}, {"a", "中文"}, {"m", {{"y", true}, {"b", nullptr}}}};
  EXPECT_EQ(excerpt(reply, 200), R"({"a":"中文","m":{"b":null,"y":true},"z":1})");
  EXPECT_EQ(excerpt(reply, 8), R"({"a":"中文)");
}

TEST(XunleiRules, BuildSettingsHoldFifteenSaltsAndTheMobileSecret) {
  const std::array<std::size_t, 15> lengths = {24, 6, 11, 7, 20, 22, 0, 18, 18, 31, 26, 14, 24, 23, 4};
  ASSERT_EQ(captcha_salts().size(), lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(captcha_salts()[i].size(), lengths[i]) << i;
  EXPECT_EQ(fingerprint_sign_prefix().size(), 12u);
  EXPECT_EQ(mobile_client_secret(), "Pb3Gv7QsNz2KxW9RdT4YhM6CeJ8F");
}

// The MD5 chain, computed here apart from the client.
std::string chained_sign(const std::string& start) {
  std::string text = start;
  for (const auto& salt : captcha_salts()) {
    std::array<unsigned char, 16> digest{};
    unsigned int size = 0;
    const std::string input = text + salt;
    EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    text.clear();
    for (unsigned char b : digest) (text += kHex[b >> 4]) += kHex[b & 15];
  }
  return "1." + text;
}

std::string identity_table_agent() {
  std::ifstream in(std::string(LUMDRA_SOURCE_DIR) + "/assets/xunlei-identity.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str()).at("userAgent").get<std::string>();
}

TEST(XunleiIdentity, WebRequestsGoOutWithTheUserAgentOfTheSharedTable) {
  XunleiSetup x;
  const std::string agent = identity_table_agent();
  ASSERT_NE(agent.find("Mozilla/5.0"), std::string::npos);
  ASSERT_TRUE(request_captcha_token(x.env, drive_device_id(x.device_id), "get:/drive/v1/files", x.access_token).ok());
  const auto sent = x.fake.requests_to("/v1/shield/captcha/init");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent[0].header("User-Agent"), agent);
}

TEST(XunleiCaptcha, RequestCarriesSortedBodyHeadersInOrderAndTheSignOfItsTimestamp) {
  XunleiSetup x;
  x.clock.unix_ms = 1'700'000'000'123;
  const std::string device = drive_device_id(x.device_id);
  auto token = request_captcha_token(x.env, device, "get:/drive/v1/files", x.access_token);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_FALSE(token->empty());

  const auto sent = x.fake.requests_to("/v1/shield/captcha/init");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/v1/shield/captcha/init?pr=ucpro&fr=pc");
  EXPECT_EQ(sent[0].header_names(), (std::vector<std::string>{"User-Agent", "Content-Type", "x-device-id",
                                                              "x-client-id", "x-client-version", "Origin",
                                                              "Referer"}));
  EXPECT_EQ(*sent[0].header("x-device-id"), device);
  EXPECT_EQ(*sent[0].header("x-client-version"), "1.92.51");
  EXPECT_EQ(*sent[0].header("Referer"), x.fake.address() + "/");

  const std::string sign = chained_sign("Fze2zRELBrunAeZ51.92.51127.0.0.1" + device + "1700000000123");
  EXPECT_EQ(sent[0].body, R"({"action":"get:/drive/v1/files","captcha_token":"","client_id":"Fze2zRELBrunAeZ5",)"
                          R"("device_id":")" + device + R"(","meta":{"captcha_sign":")" + sign +
                              R"(","client_version":"1.92.51","package_name":"127.0.0.1",)"
                              R"("timestamp":"1700000000123","user_id":"xl-user-1"}})");
  EXPECT_EQ(sign.size(), 34u);
}

TEST(XunleiCaptcha, AnUnreadableTokenStillAsksWithAnEmptyUserId) {
  XunleiSetup x;
  ASSERT_TRUE(request_captcha_token(x.env, "dev", "post:/drive/v1/files", "no-dots").ok());
  const auto body = Json::parse(x.fake.requests_to("/v1/shield/captcha/init").at(0).body);
  EXPECT_EQ(body["meta"]["user_id"], "");
}

TEST(XunleiCaptcha, RepliesDecideByTheirTokenNotTheStatus) {
  const struct {
    std::string body;
    int status;
    std::string expected;  // the token, or the error text
    bool ok;
  } cases[] = {
      {R"({"captcha_token":"ck-500"})", 500, "ck-500", true},
      {R"({"captcha_token":"","url":"中"})", 200, R"(captcha_token 为空: {"captcha_token":"","url":"中"})", false},
      {R"({"error":"x"})", 400, R"(captcha_token 为空: {"error":"x"})", false},
  };
  for (const auto& c : cases) {
    XunleiSetup x;
    x.fake.queue("/v1/shield/captcha/init", c.body, c.status);
    auto token = request_captcha_token(x.env, "dev", "get:/drive/v1/files", "");
    ASSERT_EQ(token.ok(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *token : token.error(), c.expected);
  }

  XunleiSetup x;
  x.fake.queue("/v1/shield/captcha/init", "<html>");
  auto parse = request_captcha_token(x.env, "dev", "get:/drive/v1/files", "");
  ASSERT_FALSE(parse.ok());
  EXPECT_TRUE(parse.error().starts_with("captcha/init 解析失败: ")) << parse.error();
  x.fake.fail("/v1/shield/captcha/init");
  auto transport = request_captcha_token(x.env, "dev", "get:/drive/v1/files", "");
  ASSERT_FALSE(transport.ok());
  EXPECT_TRUE(transport.error().starts_with("captcha/init 请求失败: ")) << transport.error();
}

}  // namespace
}  // namespace lumdra::drives::xunlei
