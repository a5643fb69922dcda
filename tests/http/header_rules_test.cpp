/*
 * Tests how header values are checked, cleaned and masked before a request is sent. A cookie takes
 * one of two forms: the special one trims and joins lines but may leave control bytes, while the
 * regular one strips them. apply_header_rules picks the form by flags and host, and on a special
 * host an invalid cookie falls back to plain ASCII; other headers pass unchanged or fail the whole
 * set. One test runs the real commands against a local server to show that bad values stop them
 * before sending.
 */
#include "http/header_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "fakes/raw_http_server.hpp"
#include "http/downloads/download_range.hpp"
#include "drives/quark/quark_download.hpp"
#include "http/http_backend.hpp"
#include "platform/support/temp_dir.hpp"

namespace lumdra::http {
namespace {

const std::string kInvalid = "failed to parse header value";

TEST(CookieCleaning, SpecialAndRegularForms) {
  struct Case {
    std::string raw, special, regular;
  };
  // In the first row CR, LF and TAB between the pairs become one space in the special form and
  // vanish in the regular one. Control bytes such as 0x01 survive the special form, so it still
  // needs a validity check. Literals are split after 0x7F because a hex escape would take in the
  // digit that follows.
  const Case cases[] = {
      {"a=1;\r\n\tb=2", "a=1; b=2", "a=1;b=2"},
      {"   ", "", ""},
      {"\xE3\x80\x80 a=1 \xC2\xA0\n", "a=1", "a=1"},  // U+3000 and U+00A0 are white space
      {"a=\xE4\xB8\xAD\xE6\x96\x87", "a=\xE4\xB8\xAD\xE6\x96\x87", "a=\xE4\xB8\xAD\xE6\x96\x87"},
      {"a=1\x01;b=\x7F" "2", "a=1\x01;b=\x7F" "2", "a=1;b=2"},
      {"a=\xC2\x85x", "a=\xC2\x85x", "a=x"},  // U+0085 is a C1 control
      {"\t a=1\t", "a=1", "a=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_cookie_special(c.raw), c.special) << c.raw;
    EXPECT_EQ(clean_cookie_regular(c.raw), c.regular) << c.raw;
  }
}

TEST(HeaderValues, ValidityAndFallback) {
  EXPECT_TRUE(valid_header_value(""));
  // TAB and non-ASCII bytes, even a lone 0xFF, are allowed, so a value need not be valid UTF-8.
  EXPECT_TRUE(valid_header_value("a\tb ~\xE4\xB8\xAD\xFF"));
  EXPECT_FALSE(valid_header_value("a\x01"));
  EXPECT_FALSE(valid_header_value("a\x7F"));
  EXPECT_FALSE(valid_header_value("a\nb"));
  // The control byte, the three bytes of the Chinese character and the TAB all go, which leaves
  // plain ASCII.
  EXPECT_EQ(cookie_fallback("a=1\x01; b=\xE4\xB8\xAD\t2"), "a=1; b=2");
}

TEST(HeaderValues, EveryHttpAndDownloadCommandRefusesControlBytesBeforeSending) {
  fakes::RawHttpServer server([](const fakes::RecordedRequest&) { return fakes::respond(200, {}, "body"); });
  testing::TempDir tmp;
  const std::string url = server.url("/f");
  const std::string file = (tmp / "f.bin").string();
  for (const std::string value : {"a\x01" "b", "a\x1B" "b", "a\x7F" "b", "a\x0B" "b"}) {
    const std::map<std::string, std::string> headers = {{"X-Test", value}};
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"X-Test", value}};
    HttpBackendOptions quiet;
    quiet.debug = false;
    // Each answers whether the command succeeded.
    const std::pair<const char*, std::function<bool()>> commands[] = {
        {"http_request", [&] { return send_http_request(request, false, quiet).ok(); }},
        {"download_file", [&] { return drives::download_file(url, file, headers).ok(); }},
        {"download_range_to_file", [&] { return download_range_to_file(url, headers, 0, 4, file, "").ok(); }},
    };
    for (const auto& [name, run] : commands) EXPECT_FALSE(run()) << name;
  }
  EXPECT_TRUE(server.requests().empty());
  // The refusal comes before the output file is created, so no empty file is left behind.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SecretMasking, ShowsOnlyAShortPrefix) {
  EXPECT_EQ(mask_secret("BDUSS=abcdefghijkl"), "BDUS***");
  EXPECT_EQ(mask_secret("short"), "***");
  EXPECT_EQ(mask_secret(""), "***");
  // The prefix is four characters, not bytes: here four Chinese characters, 12 bytes, stay. A text
  // as short as five characters is masked whole.
  EXPECT_EQ(mask_secret("\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87" "abcde"), "\xE4\xB8\xAD\xE6\x96\x87\xE4\xB8\xAD\xE6\x96\x87***");
  EXPECT_EQ(first_chars("a\xE4\xB8\xAD" "bc", 2), "a\xE4\xB8\xAD");
}

TEST(HeaderRules, AppliesTheFormByFlagsAndHost) {
  struct Case {
    std::string name;
    std::string value;
    // The order is the preserve flag, then whether the host is special. Only the second brings the
    // ASCII fallback.
    HeaderRuleFlags flags;
    std::optional<std::string> sent;  // empty: left out
    std::string error;                // set: the command fails
  };
  const std::string chinese = "a=\xE4\xB8\xAD";
  const Case cases[] = {
      // A control byte on a special host: the fallback drops it (and any non-ASCII).
      {"Cookie", "a=1\x01; b=2", {false, true}, "a=1; b=2", ""},
      {"cookie", chinese + "\x01", {true, true}, "a=", ""},
      // The preserve flag alone gives the light form but no fallback.
      {"Cookie", "a=1\x01", {true, false}, std::nullopt, "Cookie 的请求头值无效: " + kInvalid},
      {"COOKIE", "a=1\x01", {true, false}, std::nullopt, "COOKIE 的请求头值无效: " + kInvalid},
      // Chinese passes the light form unchanged.
      {"Cookie", chinese, {false, true}, chinese, ""},
      // The regular form never fails.
      {"Cookie", "a=1\x01\r\n", {false, false}, "a=1", ""},
      // Other headers are sent as given or refused.
      {"X-Test", "a\nb", {false, true}, std::nullopt, "X-Test 的请求头值无效: " + kInvalid},
      {"X-Test", "a\r\nInjected: 1", {false, false}, std::nullopt, "X-Test 的请求头值无效: " + kInvalid},
      {"X-Test", "  spaced  ", {false, false}, "  spaced  ", ""},
      {"Referer", "\xE4\xB8\xAD", {false, false}, "\xE4\xB8\xAD", ""},
      {"Cookie", "   ", {true, false}, "", ""},
  };
  for (const auto& c : cases) {
    const auto result = apply_header_rules({{c.name, c.value}}, c.flags);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok()) << c.name << ": " << c.value;
      // The message repeats the header name as the caller spelled it, COOKIE included.
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    if (!c.sent) {
      EXPECT_TRUE(result->empty());
      continue;
    }
    ASSERT_EQ(result->size(), 1u) << c.value;
    EXPECT_EQ((*result)[0].name, c.name);
    EXPECT_EQ((*result)[0].value, *c.sent) << c.value;
  }
}

TEST(HeaderRules, KeepsOrderAndNamesAsGiven) {
  const auto result = apply_header_rules(
      {{"X-A", "1"}, {"cookie", "a=1"}, {"Cookie", "b=2"}, {"X-B", ""}}, {false, false});
  ASSERT_TRUE(result.ok());
  // The two cookie headers are neither merged nor renamed, although the rules match the name in
  // any case.
  ASSERT_EQ(result->size(), 4u);
  EXPECT_EQ((*result)[1].name, "cookie");
  EXPECT_EQ((*result)[2].name, "Cookie");
  EXPECT_EQ((*result)[3].value, "");
  // A bad value anywhere fails the whole set.
  EXPECT_FALSE(apply_header_rules({{"X-A", "1"}, {"X-B", "\r"}}, {}).ok());
}

TEST(HeaderRules, DebugLinesNeverCarryTheCookie) {
  std::vector<std::string> lines;
  const DebugPrint print = [&](const std::string& line) { lines.push_back(line); };
  // The length of 35 is 6 for "BDUSS=", 18 for the words with their hyphens, 10 digits and the
  // control byte. The special form keeps that byte, so the cleaned length is 35 too, validation
  // fails, and the fallback lines follow.
  const std::string secret = "BDUSS=very-secret-value-0123456789\x01";
  ASSERT_TRUE(apply_header_rules({{"Cookie", secret}, {"Accept", "*/*"}}, {false, true}, print).ok());
  const std::vector<std::string> expected = {
      "特殊 API Cookie 原始长度: 35\n",
      "特殊 API Cookie 清理后长度: 35\n",
      "特殊 API Cookie 预览: BDUS***...\n",
      "为 Cookie 创建请求头值失败: failed to parse header value\n",
      "已成功添加回退 Cookie 请求头\n",
      "已成功添加请求头: Accept\n",
  };
  // The exact comparison means that an extra line carrying the value would fail the test too.
  EXPECT_EQ(lines, expected);

  lines.clear();
  // One space, 15 characters and a TAB make 17; trimming leaves 15.
  ASSERT_TRUE(apply_header_rules({{"Cookie", " sid=abcdefghijk\t"}}, {}, print).ok());
  const std::vector<std::string> regular = {
      "常规 Cookie 原始长度: 17\n",
      "常规 Cookie 清理后长度: 15\n",
      "常规 Cookie 预览: sid=***...\n",
      "已成功添加请求头: Cookie\n",
  };
  EXPECT_EQ(lines, regular);
}

}  // namespace
}  // namespace lumdra::http
