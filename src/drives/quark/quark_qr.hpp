// Quark QR sign-in: the Quark facts of the shared flow (quark_qr_login.hpp) and
// its commands; a fourth visit to the user-state API.
#pragma once

#include <string>

#include "base/result.hpp"
#include "drives/quark/quark_qr_login.hpp"

namespace lumdra::drives {

extern const QrDrive kQuarkQr;

Result<QrLoginResult> quark_qr_get_token();
Result<QrLoginResult> quark_qr_check_status(std::string sessionId);

}  // namespace lumdra::drives
