#include "drives/xunlei/xunlei_signin.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/panic.hpp"
#include "base/url.hpp"
#include "drives/xunlei/xunlei_requests.hpp"

namespace lumdra::drives::xunlei {
namespace {

constexpr std::string_view kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";
constexpr std::string_view kWaiting = "等待扫码确认";

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) panic("random source failed");
  return value;
}

// A POST of a sorted JSON body with the account header set (and a bearer
// token when given); the reply parsed whatever its status.
struct Reply {
  int status = 0;
  Json body;
};
Result<Reply> account_post(const DriveHttp& env, const std::string& path, const Json& body,
                           const std::string& device_id, const std::string& device_sign, std::string_view client_id,
                           const std::string& bearer, std::string_view label) {
  http::Request request;
  request.method = "POST";
  request.url = account_host() + path;
  account_api_headers(request, device_id, device_sign, client_id);
  if (!bearer.empty()) request.headers.push_back({"Authorization", "Bearer " + bearer});
  request.body = compact(body);
  auto response = send(env, std::move(request), label);
  if (!response.ok()) return std::move(response).take_error();
  auto parsed = parse_json(response->body, label);
  if (!parsed.ok()) return std::move(parsed).take_error();
  return Reply{response->status, std::move(*parsed)};
}

DeviceLoginResult expired(std::string message) { return device_login_from_status("expired", std::move(message)); }

// The display name of the signed-in user; "" on any failure.
std::string user_name(const DriveHttp& env, const std::string& device_id, const std::string& device_sign,
                      const std::string& token) {
  http::Request request;
  request.url = account_host() + "/v1/user/me?pr=ucpro&fr=pc";
  account_api_headers(request, device_id, device_sign, kWebClientId);
  request.headers.push_back({"Authorization", "Bearer " + token});
  auto response = send(env, std::move(request), "user/me ");
  if (!response.ok()) return "";
  const Json reply = Json::parse(response->body, nullptr, false);
  return json_string_field(reply, "name");
}

}  // namespace

XunleiSessionStore& xunlei_session_store() {
  static XunleiSessionStore store;
  return store;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    panic("SHA-256 failed");
  }
  std::string text = base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Pkce make_pkce() {
  Pkce pkce;
  pkce.verifier = random_alnum(43);
  pkce.challenge = pkce_challenge(pkce.verifier);
  pkce.state = "state-" + random_alnum(12);
  return pkce;
}

Result<DeviceLoginResult> qr_get_token(const DriveHttp& env, XunleiSessionStore& store) {
  const std::string fingerprint =
      "lumdra-" + std::to_string(env.unix_ms()) + "-" + std::to_string(random_u64());

  http::Request risk;
  risk.method = "POST";
  risk.url = account_host() + "/risk?cmd=report&t=" + std::to_string(env.unix_ms());
  risk.headers = {{"User-Agent", browser_user_agent()},
                  {"Content-Type", "application/json"},
                  {"Origin", drive_site_origin()},
                  {"Referer", drive_site_origin() + "/"}};
  risk.body = compact(Json{{"version", 2},
                                 {"xl_fp", md5_hex(fingerprint)},
                                 {"xl_fp_raw", fingerprint},
                                 {"xl_fp_sign", md5_hex(std::string(fingerprint_sign_prefix()) + fingerprint)}});
  auto risk_response = send(env, std::move(risk), "risk report ");
  if (!risk_response.ok()) return std::move(risk_response).take_error();
  auto risk_reply = parse_json(risk_response->body, "risk report ");
  if (!risk_reply.ok()) return std::move(risk_reply).take_error();
  const std::string device_sign = json_string_field(*risk_reply, "deviceid");
  if (!device_sign.starts_with("wdi10.")) return fail("deviceid 生成失败: " + compact(*risk_reply));
  const std::string device_id = signin_device_id(device_sign);

  auto code = account_post(env, "/v1/auth/device/code?pr=ucpro&fr=pc",
                           Json{{"client_id", kDeviceClientId}, {"scope", ""}}, device_id, device_sign,
                           kDeviceClientId, "", "device/code ");
  if (!code.ok()) return std::move(code).take_error();
  const std::string device_code = json_string_field(code->body, "device_code");
  if (device_code.empty()) return expired("获取二维码失败: " + compact(code->body));
  std::string link = json_string_field(code->body, "short_uri_complete");
  if (link.empty()) link = json_string_field(code->body, "verification_uri_complete");

  const std::string session_id = random_uuid();
  XunleiQrSession session{device_code, json_string_field(code->body, "user_code"), device_sign, 0};
  const std::uint64_t now = unix_time_secs(env);
  session.created_at = now;
  store.keep(session_id, session, now);

  DeviceLoginResult result;
  result.success = true;
  result.device_code = device_code;
  result.user_code = session.user_code;
  result.verification_uri_complete = std::move(link);
  result.session_id = session_id;
  result.status = "waiting";
  return result;
}

Result<DeviceLoginResult> qr_check_status(const std::string& session_id, const DriveHttp& env,
                                          XunleiSessionStore& store) {
  const auto lookup = store.find(session_id);
  if (lookup.found == XunleiSessionStore::Found::unusable) return fail("无法访问会话存储");
  if (lookup.found == XunleiSessionStore::Found::no) return expired("二维码已过期");
  const XunleiQrSession& session = *lookup.session;
  const std::string device_id = signin_device_id(session.device_sign);

  auto poll = account_post(env, "/v1/auth/token?pr=ucpro&fr=pc",
                           Json{{"client_id", kDeviceClientId},
                                      {"device_code", session.device_code},
                                      {"grant_type", kDeviceCodeGrant}},
                           device_id, session.device_sign, kDeviceClientId, "", "token 轮询");
  if (!poll.ok()) return std::move(poll).take_error();
  const bool ok_status = poll->status >= 200 && poll->status < 300;
  const std::string device_token = json_string_field(poll->body, "access_token");
  if (!ok_status) {
    const std::string error = json_string_field(poll->body, "error");
    if (error.empty() || error == "authorization_pending" || error == "slow_down") {
      return device_login_from_status("waiting", std::string(kWaiting));
    }
    return expired("登录失败: " + error);
  }
  if (device_token.empty()) return device_login_from_status("waiting", std::string(kWaiting));

  // The web session; its outcome does not matter.
  http::Request register_session;
  register_session.url = account_host() + "/session/v1/register?appid=22003&token=" + percent_encode(device_token) +
                         "&appname=WEB-" + account_site_host() + "&devicesign=" + percent_encode(session.device_sign);
  register_session.headers = {{"User-Agent", browser_user_agent()}, {"Referer", account_site_origin() + "/"}};
  (void)send(env, std::move(register_session), "session register ");

  const Pkce pkce = make_pkce();
  const std::string redirect_uri = drive_site_origin() + "/login/?sso_sign_in_in_iframe=";
  auto authorize = account_post(env, "/v1/user/authorize?pr=ucpro&fr=pc",
                                Json{{"client_id", kWebClientId},
                                           {"code_challenge", pkce.challenge},
                                           {"code_challenge_method", "S256"},
                                           {"redirect_uri", redirect_uri},
                                           {"response_type", "code"},
                                           {"scope", "profile offline pan sso user"},
                                           {"sign_out_uri", drive_site_origin() + "/login/?sso_sign_out="},
                                           {"state", pkce.state}},
                                device_id, session.device_sign, kWebClientId, device_token, "authorize ");
  if (!authorize.ok()) return std::move(authorize).take_error();
  const std::string auth_code = json_string_field(authorize->body, "code");
  if (auth_code.empty()) return expired("authorize 失败: " + compact(authorize->body));

  auto exchange = account_post(env, "/v1/auth/token?pr=ucpro&fr=pc",
                               Json{{"client_id", kWebClientId},
                                          {"code", auth_code},
                                          {"code_verifier", pkce.verifier},
                                          {"grant_type", "authorization_code"},
                                          {"redirect_uri", redirect_uri}},
                               device_id, session.device_sign, kWebClientId, "", "pan token ");
  if (!exchange.ok()) return std::move(exchange).take_error();
  const std::string drive_token = json_string_field(exchange->body, "access_token");
  if (drive_token.empty()) return expired("换 pan token 失败: " + compact(exchange->body));
  std::string user_id = json_string_field(exchange->body, "sub");
  if (user_id.empty()) user_id = json_string_field(exchange->body, "user_id");

  const std::string name = user_name(env, device_id, session.device_sign, drive_token);
  store.remove(session_id);

  DeviceLoginResult result;
  result.success = true;
  result.status = "success";
  result.access_token = drive_token;
  result.refresh_token = json_string_field(exchange->body, "refresh_token");
  result.device_id = session.device_sign;
  result.user_id = std::move(user_id);
  if (!name.empty()) result.name = name;
  return result;
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<DeviceLoginResult> xunlei_qr_get_token() {
  return xunlei::qr_get_token(xunlei::signin_env(), xunlei::xunlei_session_store());
}

Result<DeviceLoginResult> xunlei_qr_check_status(std::string sessionId) {
  return xunlei::qr_check_status(sessionId, xunlei::signin_env(), xunlei::xunlei_session_store());
}

}  // namespace lumdra::drives
