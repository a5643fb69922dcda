// The Quark desktop client's identity, from the table the UI reads too
// (assets/quark-identity.json, embedded at configure time).
#pragma once

#include <string>

namespace lumdra::http {

// The identity's User-Agent header value.
const std::string& quark_desktop_user_agent();

}  // namespace lumdra::http
