// UC QR sign-in: the UC facts of the shared flow (quark_qr_login.hpp) and
// its commands; no user-state visit.
#pragma once

#include <string>

#include "base/result.hpp"
#include "drives/quark/quark_qr_login.hpp"

namespace lumdra::drives {

extern const QrDrive kUcQr;

Result<QrLoginResult> uc_qr_get_token();
Result<QrLoginResult> uc_qr_check_status(std::string sessionId);

}  // namespace lumdra::drives
