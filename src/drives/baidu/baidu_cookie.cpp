/*
 * Turns a bare BDUSS into a full cookie string by making the sign-in requests a browser would and
 * collecting what they set. One cookie jar is threaded through every request, so each builds on
 * the cookies left by those before it; the order of login, main page and PCS must be kept. Only
 * the login result is checked, and the outcome is read from the jar at the end.
 */
#include "drives/baidu/baidu_cookie.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "http/cookie_jar.hpp"
#include "http/endpoints.hpp"
#include "http/header_rules.hpp"
#include "base/url.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives {
namespace {

// Sent with every request of the walk, so the whole session appears to come from one browser.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
    "Safari/537.36";


// A Cookie header counts only when every byte is visible ASCII or a tab.
std::string sendable(std::string header) {
  // One bad byte drops the whole header to an empty string, not just the cookie holding it; the
  // merge below then skips the empty part.
  for (const char ch : header) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return "";
  }
  return header;
}

}  // namespace

Result<std::string> complete_baidu_cookie(const DriveHttp& env, const std::string& bduss) {
  const std::string pan = http::endpoint("baidu_pan");
  const std::string passport = http::endpoint("baidu_passport");
  http::CookieJar jar([&env] { return static_cast<std::int64_t>(unix_seconds(env.unix_ms())); });
  // Read once, so every time field of the login URL agrees. The jar's clock and the `time` field
  // use seconds: 1700000000123 becomes 1700000000.
  const std::int64_t t = env.unix_ms();
  jar.store(pan, "BDUSS=" + bduss);

  const std::string ts = std::to_string(t);
  // A whole URL carried as a parameter value; without the encoding its own "&" would end the value
  // early.
  const std::string u = percent_encode(pan + "/buy/center?tag=8&from=loginpage&time=" + ts);
  const auto get = [&](std::string url) {
    http::Request request;
    request.url = std::move(url);
    request.headers = {{"User-Agent", std::string(kUserAgent)}};
    request.timeout = env.request_timeout;
    return http::perform_with_jar(std::move(request), jar, env.send);
  };

  const http::Outcome login =
      get(passport + "/v3/login/main/qrbdusslogin?v=" + ts + "&bduss=" + bduss + "&u=" + u +
          "&loginVersion=v4&qrcode=1&tpl=netdisk&apiver=v3&tt=" + ts + "&traceid=&time=" + std::to_string(t / 1000) +
          "&callback=bd__cbs__slg1un");
  if (!login.ok()) return step_failed("调用登录API", login.failure.message);
  (void)get(pan + "/disk/main?from=homeFlow");

  const std::string pcs = http::endpoint("baidu_pcs");
  // Checked before the PCS requests, since an endpoint that cannot be parsed could have no cookies
  // looked up for it.
  if (!http::cookie_url(pcs)) return step_failed("解析 pcs url ", pcs);
  (void)get(pcs + "/rest/2.0/pcs/file?method=plantcookie&type=ett");
  (void)get(pcs + "/rest/2.0/pcs/file?method=plantcookie&type=stoken&source=pcs");

  // Pan's cookies first, PCS's after: for a name both carry, PCS wins.
  const std::string merged = sendable(jar.header_for(pan)) + "; " + sendable(jar.header_for(pcs));
  // A vector keeps first-seen order while later values replace earlier ones: "A=1; B=2" merged
  // with "B=3; C=4" gives "A=1; B=3; C=4".
  std::vector<std::pair<std::string, std::string>> cookies;
  std::string_view rest = merged;
  while (true) {
    const auto semi = rest.find(';');
    const std::string_view piece = ascii::trim(rest.substr(0, semi));
    // Splits at the first "=", so a value containing further "=" signs stays whole. Empty pieces
    // and those without "=" are dropped.
    if (const auto eq = piece.find('='); !piece.empty() && eq != std::string_view::npos) {
      std::string name(ascii::trim(piece.substr(0, eq)));
      std::string value(ascii::trim(piece.substr(eq + 1)));
      auto same = std::find_if(cookies.begin(), cookies.end(), [&](const auto& c) { return c.first == name; });
      if (same != cookies.end()) {
        same->second = std::move(value);
      } else {
        cookies.emplace_back(std::move(name), std::move(value));
      }
    }
    // Must come before the next substr(): npos + 1 wraps to 0, and the loop would start over on
    // the same text forever.
    if (semi == std::string_view::npos) break;
    rest = rest.substr(semi + 1);
  }
  if (cookies.empty()) return "BDUSS=" + bduss;
  std::string out;
  for (const auto& [name, value] : cookies) {
    if (!out.empty()) out += "; ";
    out += name + "=" + value;
  }
  return out;
}

Result<std::string> baidu_complete_cookie_from_bduss(std::string bduss) {
  // Unicode White_Space, so a pasted ideographic or no-break space goes too.
  const std::string trimmed = http::trim_white_space(bduss);
  if (trimmed.empty()) return fail("BDUSS 为空");
  return complete_baidu_cookie(DriveHttp{}, trimmed);
}

}  // namespace lumdra::drives
