// The content security policy of window "main" and the nonce placeholders
// that the built web UI puts where the asset resolver is to insert a nonce.
// The outside hosts of connect-src come from the endpoints table
// ("page_connect" in assets/endpoints.json), embedded at configure time.
#pragma once

#include <string_view>

namespace lumdra::assets {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "connect-src 'self' http://ipc.localhost https://ipc.localhost"
#include "page_connect_sources.inc"
    "; "
    "script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https:;";

// Each occurrence in a served HTML page becomes a fresh nonce; the web UI's
// build writes them as the nonce attribute of its inline elements, e.g.
// <style nonce="__LUMDRA_STYLE_NONCE__">.
inline constexpr std::string_view kScriptNoncePlaceholder = "__LUMDRA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__LUMDRA_STYLE_NONCE__";

}  // namespace lumdra::assets
