// The asset resolver: answers a request on the application's own origin
// from the embedded asset store. The shell's URI scheme handler and the
// test server of lumdra-cmd both serve through it.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/content_policy.hpp"

namespace lumdra::assets {

struct AssetStore;
struct PageTemplate;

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

// Whether an Accept-Encoding header value takes Brotli: a "br" coding whose
// q-value is not zero (case-insensitive; "*" does not count).
bool accepts_brotli(std::string_view accept_encoding);

// The resolver with a memory, for a server that answers many requests from
// one store. Answers as resolve_asset, except that a file other than an HTML
// page goes to a client that `accepts_brotli` as the stored Brotli bytes,
// unchanged, with Content-Encoding: br; every such file, either way, carries
// Vary: Accept-Encoding after Access-Control-Allow-Origin. A stream goes out
// as it is only once it has been unpacked here whole and found sound. The
// decoded copies that the other replies need are kept, least recently used
// dropped first, while they hold at most `decoded_budget` bytes (a file
// larger than that is unpacked for each request); a kept page also keeps
// its text split where the nonces go and its policy header, so a request
// only fills in fresh nonces. Safe to call from any
// thread; the store must outlive the server.
class AssetServer {
 public:
  static constexpr std::size_t kDefaultDecodedBudget = std::size_t{32} << 20;

  explicit AssetServer(const AssetStore& store, std::size_t decoded_budget = kDefaultDecodedBudget);

  AssetResponse resolve(std::string_view request_path, std::string_view window_origin, bool accepts_brotli,
                        std::string_view policy_text = kContentSecurityPolicy);

  // The bytes the decoded copies hold now.
  std::size_t decoded_bytes() const;

 private:
  struct Facts {
    bool unpacks = false;
    std::optional<std::string_view> sniffed;  // sniff_content_type of the content
  };
  using Content = std::shared_ptr<const std::string>;
  struct Copy {
    std::string key;
    Content content;
    std::shared_ptr<const PageTemplate> page;  // an HTML page's, once served
  };

  // The unpacked file, from the copies or unpacked now (and kept when it
  // fits); null when the stream is unsound. Records the key's facts.
  Content content_of(const std::string& key);
  std::optional<Facts> known_facts(const std::string& key) const;
  // The page made of `content` for `policy_text`: the kept one while it
  // matches, made now otherwise (and kept with the copy).
  std::shared_ptr<const PageTemplate> page_of(const std::string& key, const Content& content,
                                              std::string_view policy_text);

  const AssetStore& store_;
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Facts> facts_;  // only keys the store holds
  std::list<Copy> recent_;  // most recently used first
  std::unordered_map<std::string, std::list<Copy>::iterator> copies_;
  std::size_t held_ = 0;
};

// The type that the content's leading bytes identify (PNG, JPEG, GIF, WebP,
// ICO, ICNS, WOFF, WOFF2, TrueType, OpenType, PDF, WebAssembly, zip, gzip,
// HTML documents); nothing when they identify none.
std::optional<std::string_view> sniff_content_type(std::string_view content);

}  // namespace lumdra::assets
