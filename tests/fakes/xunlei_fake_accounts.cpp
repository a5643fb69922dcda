// The Xunlei fake's sign-in answers: captcha tokens issued per action, the
// risk check, the device-code flow with its polls and expiry, the token
// grants that issue access and refresh tokens, the session registration,
// the mobile client's authorisation, and the signed-in user's record.
#include "fakes/xunlei_fake_state.hpp"

#include <openssl/evp.h>

#include <array>

#include <nlohmann/json.hpp>

namespace lumdra::fakes {
namespace {

// Encodes the 32 raw digest bytes, not their hex form, as the PKCE S256 method requires for
// matching a verifier with its challenge.
std::string sha256_url_safe(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return url_safe_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

}  // namespace

// Picks the answer by the exact path and does not look at the method. The sign-in is a chain
// through the shared maps: a device code is exchanged for a device token, that token buys an
// authorization code, and the code buys access and refresh tokens. Each step accepts only what the
// step before has stored.
Reply XunleiFake::Impl::account(const RecordedRequest& r, const Json& body) {
  if (r.path == "/v1/shield/captcha/init") {
    const std::string action = text_of(body, "action");
    // contains() is false for anything but an object, so a body that did not parse ends in this
    // 400 as well.
    if (action.empty() || text_of(body, "client_id") != kWebClientId || !body.contains("meta")) {
      return error(400, "invalid_argument", 3, "action and meta are required");
    }
    // The counter goes up before it is used, so each captcha token is new: with the counter at 6,
    // the token is "ck0.7".
    const std::string token = "ck0." + std::to_string(++counter);
    // The token is bound to one action, for example "get:/drive/v1/files", and is no use for a
    // call with another action.
    captcha_actions[token] = action;
    return json({{"captcha_token", token}, {"expires_in", 300}});
  }
  if (r.path == "/risk") {
    if (text_of(body, "xl_fp_raw").empty()) return error(400, "invalid_argument", 3, "xl_fp_raw is required");
    return json({{"deviceid", device_sign()}, {"expire", 2592000}});
  }
  if (r.path == "/v1/auth/device/code") {
    if (text_of(body, "client_id") != kDeviceClientId) return error(400, "invalid_client", 4, "unknown client");
    const std::string code = next("dc-");
    // The session must be stored before the code is handed out, because polls look it up by that
    // code and an unknown one gets "invalid_grant".
    device_codes[code] = DeviceSession{};
    const std::string user_code = "UC" + std::to_string(counter);
    // The verification links lead back to this fake's own port.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    return json({{"device_code", code},
                 {"user_code", user_code},
                 {"verification_uri", base + "/device"},
                 {"verification_uri_complete", base + "/device?user_code=" + user_code},
                 {"short_uri_complete", base + "/d/" + user_code},
                 {"expires_in", 600},
                 {"interval", 2}});
  }
  if (r.path == "/v1/auth/token") return token(body);
  if (r.path == "/session/v1/register") return json({{"result", "ok"}});
  if (r.path == "/v1/user/authorize") {
    const std::string* auth = r.header("Authorization");
    // Skips the 7 characters of "Bearer ". The lookup is in the device tokens, which are kept
    // apart from the access tokens that /v1/user/me looks up.
    if (!auth || !auth->starts_with("Bearer ") || !device_tokens.contains(auth->substr(7))) {
      return error(401, "unauthenticated", 16, "device token required");
    }
    if (text_of(body, "code_challenge_method") != "S256" || text_of(body, "code_challenge").empty()) {
      return error(400, "invalid_request", 3, "PKCE S256 required");
    }
    const std::string code = next("ac-");
    // Keeps the challenge under the code; the authorization_code grant later hashes the client's
    // verifier and compares it with this.
    auth_codes[code] = text_of(body, "code_challenge");
    return json({{"code", code}, {"state", text_of(body, "state")}});
  }
  if (r.path == "/v1/user/me") {
    const std::string* auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ") || !access_tokens.contains(auth->substr(7))) {
      return error(401, "unauthenticated", 16, "Unauthenticated");
    }
    return json({{"sub", options.user_id}, {"name", options.name}});
  }
  return error(404, "not_found", 5, "no such path");
}

// Handles the three grants of the token endpoint. Each checks the client id first, then the code
// or token presented, and changes state only after its checks pass, apart from the count of device
// polls.
Reply XunleiFake::Impl::token(const Json& body) {
  const std::string grant = text_of(body, "grant_type");
  const std::string client = text_of(body, "client_id");
  if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    if (client != kDeviceClientId) return error(400, "invalid_client", 4, "unknown client");
    const auto it = device_codes.find(text_of(body, "device_code"));
    if (it == device_codes.end()) return error(400, "invalid_grant", 4, "unknown device code");
    DeviceSession& session = it->second;
    // Comes before the poll count, so an expired code answers this however many polls it has had.
    if (session.expired) return error(400, "expired_token", 4, "device code expired");
    // The count is compared before it goes up. With pending_polls at 1, the first poll compares 0
    // with 1 and is pending, the second compares 1 with 1 and gets the token. With 0, the first
    // poll succeeds.
    if (session.polls++ < options.pending_polls) {
      return error(400, "authorization_pending", 4, "authorization pending");
    }
    session.device_token = next("dt-");
    // This entry is what makes /v1/user/authorize accept the token.
    device_tokens[session.device_token] = it->first;
    return json({{"access_token", session.device_token}, {"expires_in", 7200}, {"sub", options.user_id},
                 {"token_type", "Bearer"}});
  }
  if (grant == "authorization_code") {
    if (client != kWebClientId) return error(400, "invalid_client", 4, "unknown client");
    const auto it = auth_codes.find(text_of(body, "code"));
    if (it == auth_codes.end()) return error(400, "invalid_grant", 4, "unknown code");
    // A wrong verifier returns before the code is erased, so the client can still redeem the code
    // with the right one.
    if (sha256_url_safe(text_of(body, "code_verifier")) != it->second) {
      return error(400, "invalid_grant", 4, "code_verifier does not match");
    }
    // An authorization code works once; a second exchange finds nothing and gets "invalid_grant".
    auth_codes.erase(it);
    auto [access, refresh] = tokens();
    return json({{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 7200},
                 {"sub", options.user_id}, {"user_id", options.user_id}, {"token_type", "Bearer"}});
  }
  if (grant == "refresh_token") {
    if (client == kMobileClientId) {
      // The secret is compared only when the options set one, and only for the mobile client; the
      // web client refreshes without it.
      if (!options.mobile_secret.empty() && text_of(body, "client_secret") != options.mobile_secret) {
        return error(400, "invalid_client", 4, "client secret mismatch");
      }
    } else if (client != kWebClientId) {
      return error(400, "invalid_client", 4, "unknown client");
    }
    const auto it = refresh_tokens.find(text_of(body, "refresh_token"));
    if (it == refresh_tokens.end()) return error(400, "invalid_grant", 4, "refresh token is invalid");
    // Refresh tokens rotate: the one presented is dropped and a new pair issued, so a client that
    // keeps using the old one gets "invalid_grant".
    refresh_tokens.erase(it);
    auto [access, refresh] = tokens();
    return json({{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 7200},
                 {"sub", options.user_id}, {"token_type", "Bearer"}});
  }
  return error(400, "unsupported_grant_type", 4, "unsupported grant type");
}

}  // namespace lumdra::fakes
