/*
 * Supplies the UC constants to the shared QR sign-in flow; both commands pass it
 * qr_session_store(), so a status check looks where the token request stored its session.
 */
#include "drives/quark/uc_qr.hpp"

namespace lumdra::drives {

const QrDrive kUcQr = {
    "uc_account", "381", "uc_pan",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36",
    false};

Result<QrLoginResult> uc_qr_get_token() { return qr_get_token(kUcQr, DriveHttp{}, qr_session_store()); }

Result<QrLoginResult> uc_qr_check_status(std::string sessionId) {
  return qr_check_status(kUcQr, sessionId, DriveHttp{}, qr_session_store());
}

}  // namespace lumdra::drives
