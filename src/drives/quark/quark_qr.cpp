/*
 * Binds the shared QR flow to Quark: both commands use kQuarkQr and the same session store, which
 * is how a check finds the token its start kept.
 */
#include "drives/quark/quark_qr.hpp"

namespace lumdra::drives {

const QrDrive kQuarkQr = {
    "quark_account", "532", "quark_pan",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 "
    "Safari/537.36",
    true};

Result<QrLoginResult> quark_qr_get_token() { return qr_get_token(kQuarkQr, DriveHttp{}, qr_session_store()); }

Result<QrLoginResult> quark_qr_check_status(std::string sessionId) {
  return qr_check_status(kQuarkQr, sessionId, DriveHttp{}, qr_session_store());
}

}  // namespace lumdra::drives
