// The asset resolver: answers a request on the application's own origin
// from the embedded asset store. The shell's URI scheme handler and the
// test server of lumdra-cmd both serve through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/content_policy.hpp"

namespace lumdra::assets {

struct AssetStore;

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // Every header but Content-Type (which is `content_type`), in order:
  // Access-Control-Allow-Origin, then Content-Security-Policy for an HTML page.
  std::vector<std::pair<std::string, std::string>> headers;
};

// `request_path` is the request address after the origin ("/", "/assets/x.js",
// "/icons/%71uark.svg?v=1#top"); `window_origin` goes out as
// Access-Control-Allow-Origin. Path rules, in order: cut at the first "?" or
// "#"; drop one trailing "/"; percent-decode (invalid UTF-8 becomes U+FFFD);
// an empty path is "index.html", otherwise one leading "/" goes; the key is
// "/" + the non-empty components split at "/" and "\" ("." and ".." stay as
// they are). The first of key, key + ".html", key + "/index.html",
// "/index.html" that the store can unpack is served; an HTML page gets its
// nonces and the policy header built from `policy_text` and the store's hash
// sources. When none can be served: status 500, "text/plain",
// "asset not found: " + the path (after the rules above, before the key).
// Safe to call from any thread.
AssetResponse resolve_asset(const AssetStore& store, std::string_view request_path,
                            std::string_view window_origin,
                            std::string_view policy_text = kContentSecurityPolicy);

// The type that the content's leading bytes identify (PNG, JPEG, GIF, WebP,
// ICO, ICNS, WOFF, WOFF2, TrueType, OpenType, PDF, WebAssembly, zip, gzip,
// HTML documents); nothing when they identify none.
std::optional<std::string_view> sniff_content_type(std::string_view content);

}  // namespace lumdra::assets
