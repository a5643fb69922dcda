// The Quark desktop client's identity, from the table the UI reads too
// (assets/quark-identity.json, embedded at configure time).
#pragma once

#include <string>
#include <vector>

#include "http/curl_client.hpp"

namespace lumdra::drives {

// The identity's User-Agent header value.
const std::string& quark_desktop_user_agent();

// The desktop client's header set for a URL of host `host`, in sending order:
// Referer and Origin name the Quark drive web host ("quark_pan"), and "Host"
// falls back to the Quark drive API host ("quark_api") when `host` is empty.
std::vector<http::Header> quark_desktop_headers(const std::string& host);

}  // namespace lumdra::drives
