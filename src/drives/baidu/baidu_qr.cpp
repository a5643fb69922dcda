/*
 * Starts a Baidu QR sign-in and checks on its progress, both through JSONP requests to the
 * passport. The start makes the identifiers, obtains a sign and puts them in a session store under
 * a random session id; a check needs that id and repeats the stored sign, gid and callback in its
 * own request. A check maps the reply to waiting, expired, error or success, and on success
 * exchanges the BDUSS for a cookie. The commands at the end share one process-wide store, so a
 * check can find what an earlier start kept.
 */
#include "drives/baidu/baidu_qr.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "drives/baidu/baidu_cookie.hpp"
#include "http/endpoints.hpp"

namespace lumdra::drives {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
    "application/signed-exchange;v=b3;q=0.7";

// The reply inside the JSONP body of one passport request.
Result<Json> passport_get(const DriveHttp& env, std::string url, std::vector<http::Header> headers,
                          std::string_view parse_prefix) {
  http::Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  auto response = drive_send(env, std::move(request), "请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  // This is a view into response->body, so the response has to stay alive until parse_reply has
  // read it.
  const auto json = unwrap_jsonp(response->body);
  // A plain JSON body without the callback's parentheses is rejected here too.
  if (!json) return fail("无效的JSONP响应格式");
  return parse_reply(*json, parse_prefix);
}

BaiduQrLoginResult check_reply(bool success, std::string status, std::optional<std::string> message) {
  BaiduQrLoginResult result;
  result.success = success;
  result.status = std::move(status);
  result.message = std::move(message);
  return result;
}

// A missing key, a value that is not an object and the string "0" all give false, so callers need
// no checks of their own first.
bool is_integer_zero(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_number_integer() && it->get<std::int64_t>() == 0;
}

// The sign-in itself has succeeded by now, so a failure to build the cookie still gives success
// true and status "success". The difference shows in cookie_string, which is then null, and in
// message, which holds the reason.
BaiduQrLoginResult complete(const DriveHttp& env, const std::string& bduss) {
  auto cookie = complete_baidu_cookie(env, bduss);
  if (!cookie.ok()) return check_reply(true, "success", "获取Cookie失败: " + cookie.error());
  BaiduQrLoginResult result = check_reply(true, "success", std::nullopt);
  result.cookie_string = std::move(cookie).value();
  return result;
}

}  // namespace

BaiduQrSessionStore& baidu_qr_session_store() {
  // Built on first use and kept until the program ends; C++ guarantees that concurrent first calls
  // construct it once.
  static BaiduQrSessionStore store;
  return store;
}

void to_json(Json& j, const BaiduQrLoginResult& r) {
  const auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  j = Json{{"success", r.success},          {"message", text(r.message)},
           {"qr_sign", text(r.qr_sign)},    {"session_id", text(r.session_id)},
           {"status", text(r.status)},      {"cookie_string", text(r.cookie_string)},
           {"qr_image_url", text(r.qr_image_url)}};
}

std::optional<std::string_view> unwrap_jsonp(std::string_view body) {
  const auto open = body.find('(');
  const auto close = body.rfind(')');
  // The order test rejects a body such as ")(", whose length would otherwise underflow.
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  // The result points into `body` and owns nothing. For "cb({})" open is 2 and close is 5, so two
  // characters from index 3 give "{}". Searching for the last ")" keeps parentheses inside the
  // JSON strings intact.
  return body.substr(open + 1, close - open - 1);
}

Result<BaiduQrLoginResult> baidu_qr_start(const DriveHttp& env, BaiduQrSessionStore& store) {
  std::string gid = random_uuid_hex();
  // Subtracting 32 turns an ASCII "a" (97) into "A" (65); digits pass unchanged.
  std::transform(gid.begin(), gid.end(), gid.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
  const std::string callback = "tangram_guid_" + std::to_string(env.unix_ms());
  const std::string trace_id = "pc_loginv4_" + std::to_string(env.unix_ms());
  // The caller's key to the store, made independently of the passport's sign.
  const std::string session_id = random_uuid();
  const std::int64_t tt = env.unix_ms();

  const std::string passport = http::endpoint("baidu_passport");
  // The logPage value is written already encoded: %3A is a colon and %2C a comma.
  const std::string url = passport + "/v2/api/getqrcode?lp=pc&qrloginfrom=pc&gid=" + gid + "&oauthLog=&callback=" +
                          callback + "&apiver=v3&tt=" + std::to_string(tt) + "&tpl=netdisk&logPage=traceId%3A" +
                          trace_id + "%2ClogPage%3Aloginv4&_=" + std::to_string(tt + 1);
  auto reply = passport_get(env, url,
                            {{"User-Agent", std::string(kUserAgent)},
                             {"Accept", std::string(kAccept)},
                             {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
                             {"Accept-Encoding", "gzip, deflate, br"},
                             {"Connection", "keep-alive"}},
                            "解析二维码响应失败: ");
  if (!reply.ok()) return std::move(reply).take_error();

  const auto sign = string_member(*reply, "sign");
  // Both a zero errno and a sign are needed. Otherwise the caller gets a resolved record with
  // success false and a null status, and no session is kept.
  if (!is_integer_zero(*reply, "errno") || !sign) {
    BaiduQrLoginResult result;
    result.message = string_member(*reply, "msg").value_or("获取二维码失败");
    return result;
  }
  const std::uint64_t now = unix_seconds(env.unix_ms());
  // Kept only once the sign is known. The gid and callback must be the ones just sent, since the
  // check repeats them for the same channel.
  store.keep(session_id, BaiduQrSession{*sign, gid, callback, trace_id, now}, now);
  BaiduQrLoginResult result;
  result.success = true;
  result.qr_sign = *sign;
  result.session_id = session_id;
  // Only the address is built here; the image is not fetched.
  result.qr_image_url = passport + "/v2/api/qrcode?sign=" + *sign + "&lp=pc&qrloginfrom=pc&logPage=traceId%3A" +
                        trace_id + "%2ClogPage%3Aloginv4";
  return result;
}

Result<BaiduQrLoginResult> baidu_qr_check(const std::string& session_id, const DriveHttp& env,
                                          BaiduQrSessionStore& store) {
  const auto lookup = store.find(session_id);
  // A store that cannot be used rejects, while an id it does not know resolves as a record with
  // success false.
  if (lookup.found == BaiduQrSessionStore::Found::unusable) return fail("无法访问会话存储");
  if (lookup.found == BaiduQrSessionStore::Found::no) {
    BaiduQrLoginResult result;
    result.message = "无效的会话ID";
    return result;
  }
  const BaiduQrSession& session = *lookup.session;
  // Read afresh for each check, and used for both time parameters.
  const std::string tt = std::to_string(env.unix_ms());
  const std::string url = http::endpoint("baidu_passport") + "/channel/unicast?channel_id=" + session.sign +
                          "&gid=" + session.gid + "&tpl=netdisk&_sdkFrom=1&callback=" + session.callback +
                          "&apiver=v3&tt=" + tt + "&_=" + tt;
  auto reply = passport_get(env, url, {{"User-Agent", std::string(kUserAgent)}, {"Accept", std::string(kAccept)}},
                            "解析状态响应失败: ");
  if (!reply.ok()) return std::move(reply).take_error();

  const Json& r = *reply;
  const auto errno_it = r.is_object() ? r.find("errno") : r.end();
  // An integer that fits a signed 64-bit value; anything else is malformed.
  if (errno_it == r.end() || !errno_it->is_number_integer() ||
      (errno_it->is_number_unsigned() &&
       errno_it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return check_reply(false, "error", "响应格式错误");
  }
  const std::int64_t code = errno_it->get<std::int64_t>();
  // Errno 1 ends the sign-in and 2 means keep polling; any other non-zero value is an error. Only
  // 0 goes on to the channel data, and even that does not yet mean the user has confirmed.
  if (code == 1) return check_reply(false, "expired", "二维码已过期");
  if (code == 2) return check_reply(true, "waiting", std::nullopt);
  if (code != 0) return check_reply(false, "error", string_member(r, "msg").value_or("未知状态"));

  const auto channel_v = string_member(r, "channel_v");
  if (!channel_v) return check_reply(true, "waiting", std::nullopt);
  // channel_v is a string that itself holds JSON, hence the second parse. With exceptions off,
  // malformed text gives a discarded value, which selects the fallback below.
  const Json channel = Json::parse(*channel_v, nullptr, /*allow_exceptions=*/false);
  if (channel.is_discarded()) {
    // When channel_v is not JSON, a BDUSS directly under "data" is accepted instead; without one
    // the check goes on waiting.
    const auto data = r.find("data");
    if (data != r.end()) {
      if (const auto bduss = string_member(*data, "bduss")) return complete(env, *bduss);
    }
    return check_reply(true, "waiting", std::nullopt);
  }
  // A channel status that is missing or not 0 counts as waiting, not as an error.
  if (!is_integer_zero(channel, "status")) return check_reply(true, "waiting", std::nullopt);
  const auto v = string_member(channel, "v");
  // Status 0 without a credential is final. With channel_v {"status":0,"v":"X"}, X is passed on as
  // the BDUSS.
  if (!v) return check_reply(false, "error", "未获取到登录凭证");
  return complete(env, *v);
}

// Both commands must use the same store, or a check would never find the session its start had
// kept.
Result<BaiduQrLoginResult> baidu_qr_get_token() { return baidu_qr_start(DriveHttp{}, baidu_qr_session_store()); }
Result<BaiduQrLoginResult> baidu_qr_check_status(std::string sessionId) {
  return baidu_qr_check(sessionId, DriveHttp{}, baidu_qr_session_store());
}

}  // namespace lumdra::drives
