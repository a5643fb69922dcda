// The QR sign-in flow of Quark and UC (quark_qr.hpp, uc_qr.hpp): a start command asks the drive's account service
// (CAS) for a QR token and keeps it in QrSessionStore; the check command asks
// whether the code was confirmed and, once it was, trades the service ticket
// for the drive's web cookies by visiting its web pages.
//
// Replies: a QrLoginResult, or a rejection "请求失败: …" / "解析响应失败: …"
// (transport, JSON) and, for checks, "无法访问会话存储". Both drives share one
// store, so either check accepts a session of either start. Every request has
// the environment's total time-out; nothing is logged.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives {

struct QrSession {
  std::string token;
  std::uint64_t created_at = 0;  // Unix seconds
};
using QrSessionStore = SessionStore<QrSession>;
QrSessionStore& qr_session_store();

struct QrLoginResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> token;
  std::optional<std::string> session_id;
  std::optional<std::string> status;  // "waiting", "success", "unknown"
  std::optional<std::map<std::string, std::string>> cookies;
};
// {"success", "message", "token", "session_id", "status", "cookies"}, nulls written.
void to_json(Json& j, const QrLoginResult& result);

// What differs between the two drives.
struct QrDrive {
  std::string_view account_role;  // endpoint role of the CAS service
  std::string_view client_id;
  std::string_view web_role;      // endpoint role of the drive's web pages
  std::string_view user_agent;    // of the cookie visits
  bool visits_user_state;         // a fourth visit to the user-state API
};

Result<QrLoginResult> qr_get_token(const QrDrive& drive, const DriveHttp& env, QrSessionStore& store);
Result<QrLoginResult> qr_check_status(const QrDrive& drive, const std::string& session_id, const DriveHttp& env,
                                      QrSessionStore& store);

// The name and value of one Set-Cookie value: its part before the first ";",
// split at the first "=" and trimmed. Empty for a value with a byte outside
// tab and printable ASCII, or without "=".
std::optional<std::pair<std::string, std::string>> set_cookie_pair(std::string_view value);

}  // namespace lumdra::drives
