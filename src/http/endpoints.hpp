// The endpoints table: base addresses of the outside services by role, and
// the two service domains. The defaults (the real services) are built in;
// tests and lumdra-cmd may lay overrides over them for the whole process.
// Every function is safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace lumdra::http {

// "scheme://host[:port]" of `role` (a key of the table's "roles"), without a
// trailing slash. An unknown role is a programming error: it panics.
std::string endpoint(std::string_view role);

// The domain under "domains" (`quark_service`, `baidu_service`): a registrable
// domain that request URLs are matched against as a plain substring.
// An unknown name panics.
std::string service_domain(std::string_view name);
// Every domain under "domains", in name order.
std::vector<std::string> service_domains();

// Lays `overrides` ({"roles": {...}, "domains": {...}}, both optional) over
// the current table. Every key must name an existing role or domain and
// every value be a text; role values "http://" or "https://" addresses
// without path, query or trailing slash. On error nothing changes.
Result<void> override_endpoints(const Json& overrides);
// The same from JSON text (the lumdra-cmd --endpoints file's contents).
Result<void> override_endpoints_text(std::string_view json_text);
// Back to the built-in defaults.
void reset_endpoints();

}  // namespace lumdra::http
