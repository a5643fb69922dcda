#include "assets/asset_resolver.hpp"

#include <algorithm>
#include <cstdint>
#include <random>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "assets/asset_store.hpp"
#include "base/utf8.hpp"

namespace lumdra::assets {

namespace {

// "%XY" becomes the byte XY; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The request address reduced to the path that names the file.
std::string request_file_path(std::string_view request) {
  request = request.substr(0, request.find_first_of("?#"));
  if (request.ends_with('/')) request.remove_suffix(1);
  std::string path = utf8::to_lossy(percent_decode(request));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      key += '/';
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii::to_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}


// The HTML signatures of the MIME sniffing standard, each followed by a
// space or ">" (or any other white space).
bool looks_like_html(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  while (!content.empty() && ascii::is_html_space(content.front())) content.remove_prefix(1);
  static constexpr std::string_view kTags[] = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  for (std::string_view tag : kTags) {
    if (starts_with_ci(content, tag) && content.size() > tag.size()) {
      const char next = content[tag.size()];
      if (next == '>' || ascii::is_html_space(next)) return true;
    }
  }
  return false;
}

std::string_view type_by_extension(std::string_view path) {
  const std::size_t name_start = path.find_last_of("/\\");
  const std::string_view name = name_start == std::string_view::npos ? path : path.substr(name_start + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    if (ext == "js") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "html") return "text/html";
    if (ext == "json") return "application/json";
    if (ext == "txt") return "text/plain";
    if (ext == "ico") return "image/vnd.microsoft.icon";
  }
  return "text/html";
}

std::string_view content_type_for(std::string_view path, std::string_view content) {
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (auto sniffed = sniff_content_type(content)) return *sniffed;
  return type_by_extension(path);
}

// From the system's random source: the first page is served long before
// anything else needs OpenSSL, whose generator would load its whole
// provider set just for these eight bytes.
std::string fresh_nonce() {
  std::random_device source;
  const std::uint64_t value = (std::uint64_t{source()} << 32) | source();
  return std::to_string(value);
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};


// Directives in the order of the text; a later one of the same name takes
// the earlier one's place.
std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = ascii::trim(text.substr(start, end - start), ascii::is_html_space);
    start = end + 1;
    if (piece.empty()) continue;

    Directive directive;
    std::size_t word_start = 0;
    while (word_start <= piece.size()) {
      std::size_t word_end = piece.find(' ', word_start);
      if (word_end == std::string_view::npos) word_end = piece.size();
      if (word_end > word_start) {
        std::string word(piece.substr(word_start, word_end - word_start));
        if (directive.name.empty()) {
          directive.name = std::move(word);
        } else {
          directive.sources.push_back(std::move(word));
        }
      }
      word_start = word_end + 1;
    }
    auto same = std::find_if(directives.begin(), directives.end(),
                             [&](const Directive& d) { return d.name == directive.name; });
    if (same != directives.end()) {
      *same = std::move(directive);
    } else {
      directives.push_back(std::move(directive));
    }
  }
  return directives;
}

// Replaces every occurrence of `placeholder` with a nonce of its own;
// returns the nonces in page order.
std::vector<std::string> insert_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = page.find(placeholder); at != std::string::npos;
       at = page.find(placeholder, from)) {
    out.append(page, from, at - from);
    nonces.push_back(fresh_nonce());
    out += nonces.back();
    from = at + placeholder.size();
  }
  if (nonces.empty()) return nonces;
  out.append(page, from, std::string::npos);
  page = std::move(out);
  return nonces;
}

void extend_directive(std::vector<Directive>& directives, std::string_view name,
                      const std::vector<std::string>& nonces, const std::vector<std::string_view>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    it = directives.end() - 1;
  }
  std::vector<std::string>& sources = it->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.emplace_back("'self'");
  for (const std::string& nonce : nonces) sources.push_back("'nonce-" + nonce + "'");
  for (std::string_view hash : hashes) sources.emplace_back(hash);
}

// Puts nonces into `page` and returns the policy header for it.
std::string page_policy(std::string& page, std::string_view policy_text,
                        const std::vector<HashSource>& hash_sources) {
  std::vector<Directive> directives = parse_policy(policy_text);
  std::vector<std::string_view> script_hashes, style_hashes;
  for (const HashSource& source : hash_sources) {
    (source.kind == HashKind::script ? script_hashes : style_hashes).push_back(source.text);
  }
  extend_directive(directives, "script-src", insert_nonces(page, kScriptNoncePlaceholder), script_hashes);
  extend_directive(directives, "style-src", insert_nonces(page, kStyleNoncePlaceholder), style_hashes);

  std::string header;
  for (const Directive& d : directives) {
    if (!header.empty()) header += "; ";
    header += d.name;
    for (const std::string& source : d.sources) {
      header += ' ';
      header += source;
    }
  }
  return header;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view content) {
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  static constexpr Signature kSignatures[] = {
      {"\x89PNG\r\n\x1a\n"sv, "image/png"sv},
      {"\xFF\xD8\xFF"sv, "image/jpeg"sv},
      {"GIF87a"sv, "image/gif"sv},
      {"GIF89a"sv, "image/gif"sv},
      {"\0\0\1\0"sv, "image/vnd.microsoft.icon"sv},
      {"icns"sv, "image/x-icns"sv},
      {"wOFF"sv, "font/woff"sv},
      {"wOF2"sv, "font/woff2"sv},
      {"\0\1\0\0\0"sv, "font/ttf"sv},
      {"OTTO"sv, "font/otf"sv},
      {"%PDF-"sv, "application/pdf"sv},
      {"\0asm"sv, "application/wasm"sv},
      {"PK\3\4"sv, "application/zip"sv},
      {"\x1F\x8B\x08"sv, "application/gzip"sv},
  };
  for (const Signature& s : kSignatures) {
    if (content.starts_with(s.magic)) return s.type;
  }
  if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (looks_like_html(content)) return "text/html";
  return std::nullopt;
}

bool accepts_brotli(std::string_view accept_encoding) {
  std::size_t start = 0;
  while (start <= accept_encoding.size()) {
    std::size_t end = accept_encoding.find(',', start);
    if (end == std::string_view::npos) end = accept_encoding.size();
    std::string_view item = accept_encoding.substr(start, end - start);
    start = end + 1;
    const std::size_t semi = item.find(';');
    const std::string_view coding = ascii::trim(item.substr(0, semi), ascii::is_html_space);
    if (coding.size() != 2 || ascii::to_lower(coding[0]) != 'b' || ascii::to_lower(coding[1]) != 'r') continue;
    if (semi == std::string_view::npos) return true;
    // "q=0", "q=0.", "q=0.000" refuse; any other weight takes it.
    std::string_view param = ascii::trim(item.substr(semi + 1), ascii::is_html_space);
    if (param.size() < 2 || ascii::to_lower(param[0]) != 'q' || param[1] != '=') return true;
    param.remove_prefix(2);
    const bool zero = !param.empty() && param.front() == '0' &&
                      param.find_first_not_of("0.", 0) == std::string_view::npos;
    return !zero;
  }
  return false;
}

AssetServer::AssetServer(const AssetStore& store, std::size_t decoded_budget)
    : store_(store), budget_(decoded_budget) {}

std::size_t AssetServer::decoded_bytes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::optional<AssetServer::Facts> AssetServer::known_facts(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = facts_.find(key);
  if (it == facts_.end()) return std::nullopt;
  return it->second;
}

AssetServer::Content AssetServer::content_of(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = copies_.find(key); it != copies_.end()) {
      recent_.splice(recent_.begin(), recent_, it->second);
      return it->second->second;
    }
  }
  // Unpacked outside the lock: two threads may both unpack a file at first.
  std::optional<std::string> unpacked = store_.lookup(key);
  Content content = unpacked ? std::make_shared<const std::string>(std::move(*unpacked)) : nullptr;

  std::lock_guard lock(mutex_);
  facts_[key] = Facts{content != nullptr, content ? sniff_content_type(*content) : std::nullopt};
  if (!content || content->size() > budget_ || copies_.contains(key)) return content;
  recent_.emplace_front(key, content);
  copies_.emplace(key, recent_.begin());
  held_ += content->size();
  while (held_ > budget_) {
    held_ -= recent_.back().second->size();
    copies_.erase(recent_.back().first);
    recent_.pop_back();
  }
  return content;
}

AssetResponse AssetServer::resolve(std::string_view request_path, std::string_view window_origin,
                                   bool accepts_brotli, std::string_view policy_text) {
  const std::string path = request_file_path(request_path);
  const std::string key = key_of(path);

  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));

  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    const EmbeddedAsset* entry = store_.tables().assets.find(candidate);
    if (entry == nullptr) continue;
    const bool page = candidate.ends_with(".html");
    std::optional<Facts> facts = known_facts(candidate);
    Content content;
    if (!facts || page || !accepts_brotli) {
      content = content_of(candidate);
      facts = known_facts(candidate);
    }
    if (!facts || !facts->unpacks) continue;
    response.status = 200;
    response.content_type = path.ends_with(".svg") ? std::string("image/svg+xml")
                            : facts->sniffed       ? std::string(*facts->sniffed)
                                                   : std::string(type_by_extension(path));
    if (page) {
      if (!content) continue;
      response.body = utf8::to_lossy(*content);
      std::string policy = page_policy(response.body, policy_text, store_.hash_sources(candidate));
      response.headers.emplace_back("Content-Security-Policy", std::move(policy));
      return response;
    }
    response.headers.emplace_back("Vary", "Accept-Encoding");
    if (accepts_brotli) {
      response.headers.emplace_back("Content-Encoding", "br");
      response.body.assign(entry->stream);
    } else {
      response.body = content ? *content : std::string();
    }
    return response;
  }

  response.status = 500;
  response.content_type = "text/plain";
  response.body = "asset not found: " + path;
  return response;
}

AssetResponse resolve_asset(const AssetStore& store, std::string_view request_path,
                            std::string_view window_origin, std::string_view policy_text) {
  const std::string path = request_file_path(request_path);
  const std::string key = key_of(path);

  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));

  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::string> content = store.lookup(candidate);
    if (!content) continue;
    response.status = 200;
    response.content_type = content_type_for(path, *content);
    if (candidate.ends_with(".html")) {
      response.body = utf8::to_lossy(*content);
      std::string policy = page_policy(response.body, policy_text, store.hash_sources(candidate));
      response.headers.emplace_back("Content-Security-Policy", std::move(policy));
    } else {
      response.body = std::move(*content);
    }
    return response;
  }

  response.status = 500;
  response.content_type = "text/plain";
  response.body = "asset not found: " + path;
  return response;
}

}  // namespace lumdra::assets
