/*
 * Sends each step of the Baidu OAuth device flow as a GET and turns the JSON reply into one
 * BaiduOAuthResult. The device-code step comes first; its code is handed back by the caller on
 * each poll, since nothing is remembered here between calls. Polling and renewal both treat a
 * non-empty access_token as success and then share token_result, which makes a second request for
 * the account's id and name. Transport and parse failures reject, while refusals reported by Baidu
 * resolve as records whose status tells them apart.
 */
#include "drives/baidu/baidu_oauth.hpp"

#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/log_line.hpp"
#include "http/endpoints.hpp"

#ifndef LUMDRA_BAIDU_APP_KEY
#error "LUMDRA_BAIDU_APP_KEY must be defined by the build"
#endif
#ifndef LUMDRA_BAIDU_SECRET_KEY
#error "LUMDRA_BAIDU_SECRET_KEY must be defined by the build"
#endif

namespace lumdra::drives {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// Used only by the three commands at the end; the oauth_* functions take their environment as a
// parameter and so can run with another one.
DriveHttp oauth_env() {
  DriveHttp env;
  env.request_timeout = std::chrono::seconds(20);
  return env;
}

// The two prefixes let a caller's error text tell a failed send from a body that would not parse.
// No status code is examined here: callers judge the JSON itself, which is how an error reply to a
// poll can still mean "waiting".
Result<Json> oauth_get(const DriveHttp& env, std::string url, std::string_view send_prefix,
                       std::string_view parse_prefix) {
  http::Request request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  auto response = drive_send(env, std::move(request), send_prefix);
  if (!response.ok()) return std::move(response).take_error();
  return parse_reply(response->body, parse_prefix);
}

// Treats an empty string like a missing one, so a blank access_token does not count as a sign-in
// and a blank baidu_name falls through to netdisk_name.
std::optional<std::string> non_empty_string(const Json& reply, std::string_view key) {
  auto value = string_member(reply, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Both are optional because a token is still reported as a success when this lookup yields
// nothing.
struct UserInfo {
  std::optional<std::string> uk;
  std::optional<std::string> name;
};

// Any failure leaves both empty.
UserInfo fetch_baidu_user_info(const DriveHttp& env, const std::string& access_token) {
  // The prefixes are empty because the error text is dropped: a failed lookup only leaves the
  // fields unset.
  auto reply = oauth_get(env, http::endpoint("baidu_pan") + "/rest/2.0/xpan/nas?method=uinfo&access_token=" +
                                  access_token,
                         "", "");
  UserInfo info;
  if (!reply.ok() || !reply->is_object()) return info;
  const auto errno_it = reply->find("errno");
  // The errno must be present and be the integer 0. A missing errno or the string "0" counts as a
  // failure.
  if (errno_it == reply->end() || !errno_it->is_number_integer() || errno_it->get<std::int64_t>() != 0) return info;
  // Kept as JSON text, so the number 12345 becomes the string "12345" and no digits are lost to a
  // conversion.
  if (const auto uk = reply->find("uk"); uk != reply->end()) info.uk = uk->dump();
  info.name = non_empty_string(*reply, "baidu_name");
  if (!info.name) info.name = non_empty_string(*reply, "netdisk_name");
  return info;
}

// Precondition: access_token is the non-empty token the caller has just taken from `reply`. The
// call blocks for one more request, but the outcome of that request never changes success or
// status.
BaiduOAuthResult token_result(const DriveHttp& env, const Json& reply, std::string access_token) {
  BaiduOAuthResult result;
  result.success = true;
  result.status = "success";
  result.refresh_token = non_empty_string(reply, "refresh_token");
  if (const auto it = reply.find("expires_in"); it != reply.end() && it->is_number_integer()) {
    // A negative value passes on the first test, and an unsigned one must fit the signed field.
    // For example, 2592000 is stored, while 9223372036854775808 is one too large and leaves
    // expires_in null instead of wrapping round.
    if (!it->is_number_unsigned() ||
        it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      result.expires_in = it->get<std::int64_t>();
    }
  }
  UserInfo info = fetch_baidu_user_info(env, access_token);
  // Moved only after the user-info request, which still needs the token for its URL.
  result.access_token = std::move(access_token);
  result.uk = std::move(info.uk);
  result.name = std::move(info.name);
  return result;
}

// The reply for a log line: string members that may hold a secret are masked.
std::string loggable(const Json& reply) {
  // Masking overwrites members in place, so it works on a copy and leaves the caller's reply
  // intact.
  Json copy = reply;
  if (copy.is_object()) {
    for (auto it = copy.begin(); it != copy.end(); ++it) {
      const std::string& key = it.key();
      // Matches on part of the key, so "access_token", "refresh_token", "device_code" and
      // "user_code" are all covered without a list of names.
      const bool secret = key.find("token") != std::string::npos || key.find("code") != std::string::npos;
      if (secret && it->is_string()) *it = masked(it->get<std::string>());
    }
  }
  // The replace handler stops dump from throwing on invalid UTF-8. The limit of 300 counts bytes
  // of the serialised text and bounds the log line.
  return copy.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 300);
}

}  // namespace

BaiduOAuthApp built_in_baidu_oauth_app() { return {LUMDRA_BAIDU_APP_KEY, LUMDRA_BAIDU_SECRET_KEY}; }

void to_json(Json& j, const BaiduOAuthResult& r) {
  // A default Json is null, so an absent value stays distinct from an empty string.
  const auto text = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  j = Json{{"success", r.success},
           {"status", r.status},
           {"message", text(r.message)},
           {"device_code", text(r.device_code)},
           {"user_code", text(r.user_code)},
           {"qrcode_url", text(r.qrcode_url)},
           {"verification_url", text(r.verification_url)},
           {"access_token", text(r.access_token)},
           {"refresh_token", text(r.refresh_token)},
           {"expires_in", r.expires_in ? Json(*r.expires_in) : Json()},
           {"uk", text(r.uk)},
           {"name", text(r.name)}};
}

BaiduOAuthResult oauth_result_from_status(std::string status, std::string message) {
  BaiduOAuthResult result;
  // A pending poll therefore has success true; only the status separates it from a finished
  // sign-in.
  result.success = status != "error" && status != "expired";
  result.status = std::move(status);
  result.message = std::move(message);
  return result;
}

Result<BaiduOAuthResult> oauth_device_code(const DriveHttp& env, const BaiduOAuthApp& app) {
  auto reply = oauth_get(env,
                         http::endpoint("baidu_openapi") +
                             "/oauth/2.0/device/code?response_type=device_code&client_id=" + app.app_key +
                             "&scope=basic,netdisk",
                         "device/code 请求失败: ", "device/code 解析失败: ");
  if (!reply.ok()) return std::move(reply).take_error();
  const auto device_code = non_empty_string(*reply, "device_code");
  // A reply that parses but has no usable code resolves as an "error" record carrying the whole
  // reply, rather than rejecting.
  if (!device_code) {
    return oauth_result_from_status("error", "获取设备码失败: " + reply->dump(-1, ' ', false,
                                                                         Json::error_handler_t::replace));
  }
  BaiduOAuthResult result;
  result.success = true;
  result.status = "waiting";
  result.device_code = *device_code;
  // These three become empty strings when missing, not null, so in a "waiting" record from this
  // function they are always set.
  result.user_code = string_member(*reply, "user_code").value_or("");
  result.qrcode_url = string_member(*reply, "qrcode_url").value_or("");
  result.verification_url = string_member(*reply, "verification_url").value_or("");
  return result;
}

Result<BaiduOAuthResult> oauth_poll_token(const std::string& device_code, const DriveHttp& env,
                                          const BaiduOAuthApp& app) {
  auto reply = oauth_get(env,
                         http::endpoint("baidu_openapi") + "/oauth/2.0/token?grant_type=device_token&code=" +
                             device_code + "&client_id=" + app.app_key + "&client_secret=" + app.secret,
                         "token 轮询请求失败: ", "token 轮询解析失败: ");
  if (!reply.ok()) return std::move(reply).take_error();
  // The token is looked for before any error field, so a reply with a token succeeds whatever else
  // it holds.
  if (auto token = non_empty_string(*reply, "access_token")) return token_result(env, *reply, std::move(*token));

  const std::string error = string_member(*reply, "error").value_or("");
  const std::string description = string_member(*reply, "error_description").value_or("");
  log_line("baidu_oauth", "poll device_code=" + masked(device_code) + " error=" + error + " desc=" + description +
                               " full=" + loggable(*reply));
  // Only these two errors end the flow. Anything else, such as the standard
  // "authorization_pending" and "slow_down", or a reply with no error at all, falls through to
  // "waiting" and the caller may poll again.
  if (error == "expired_token" || error == "authorization_declined") {
    return oauth_result_from_status("expired", "授权失败: " + error + " " + description);
  }
  return oauth_result_from_status("waiting", "等待授权确认(" + (error.empty() ? "no_error" : error) + ")");
}

// Unlike a poll, renewal has no waiting state: without a token it resolves as "error". On success
// refresh_token is taken from the reply, not from the argument, so it is null when the reply
// carries none.
Result<BaiduOAuthResult> oauth_refresh_token(const std::string& refresh_token, const DriveHttp& env,
                                             const BaiduOAuthApp& app) {
  auto reply = oauth_get(env,
                         http::endpoint("baidu_openapi") + "/oauth/2.0/token?grant_type=refresh_token&refresh_token=" +
                             refresh_token + "&client_id=" + app.app_key + "&client_secret=" + app.secret,
                         "refresh 请求失败: ", "refresh 解析失败: ");
  if (!reply.ok()) return std::move(reply).take_error();
  if (auto token = non_empty_string(*reply, "access_token")) return token_result(env, *reply, std::move(*token));
  return oauth_result_from_status("error", "刷新 token 失败: " + string_member(*reply, "error").value_or(""));
}

Result<BaiduOAuthResult> baidu_oauth_get_device_code() {
  return oauth_device_code(oauth_env(), built_in_baidu_oauth_app());
}
Result<BaiduOAuthResult> baidu_oauth_poll_token(std::string deviceCode) {
  return oauth_poll_token(deviceCode, oauth_env(), built_in_baidu_oauth_app());
}
Result<BaiduOAuthResult> baidu_oauth_refresh_token(std::string refreshToken) {
  return oauth_refresh_token(refreshToken, oauth_env(), built_in_baidu_oauth_app());
}

}  // namespace lumdra::drives
