/*
 * Turns a request address into a response from the embedded store: the address is reduced to a
 * path, the path to a key, and a short list of candidate keys is tried in order. A candidate
 * ending in ".html" becomes a template with holes, and one set of fresh nonces fills both the page
 * and its Content-Security-Policy header; other files go out as bytes. resolve_asset unpacks on
 * every call, while AssetServer keeps facts, decoded copies and page templates behind one mutex.
 * Unpacking and template building run outside that mutex, so the shared state is checked again
 * before a result is kept.
 */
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
    // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0 (2 < 3), while
    // "%4" falls through and is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%71" gives 7 * 16 + 1 = 113, the letter "q". The result is not scanned again, so
        // "%2541" yields "%41" and not "A".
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
  // Cutting comes before decoding, so an encoded "%3F" or "%23" stays part of the file name
  // instead of starting a query or fragment.
  request = request.substr(0, request.find_first_of("?#"));
  if (request.ends_with('/')) request.remove_suffix(1);
  // Decoding can produce arbitrary bytes, so the UTF-8 repair has to come after it.
  std::string path = utf8::to_lossy(percent_decode(request));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

// Builds the store key from the non-empty components, so "a//b\c" becomes "/a/b/c". A path without
// components gives "/".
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
    // When the last component ends at path.size(), this moves start one past it, which ends the
    // loop.
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

// Only `text` is lowered, so `prefix` must already be in lower case.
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
  // A byte order mark is dropped only at the very start, before white space is skipped.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  while (!content.empty() && ascii::is_html_space(content.front())) content.remove_prefix(1);
  static constexpr std::string_view kTags[] = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  for (std::string_view tag : kTags) {
    // The character after the tag must exist and end the name. This keeps "<b" from matching
    // "<bogus>", and content that stops right after "<html" is not taken for HTML.
    if (starts_with_ci(content, tag) && content.size() > tag.size()) {
      const char next = content[tag.size()];
      if (next == '>' || ascii::is_html_space(next)) return true;
    }
  }
  return false;
}

// Looks at the last component only, so the dot in "v1.2/readme" is no extension. The match is
// case-sensitive, and an unknown or absent extension falls back to HTML, which suits paths such as
// "about" that are answered by a page.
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
  // The name decides before the content does: an SVG file that opens with "<!-- " would otherwise
  // be sniffed as HTML.
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (auto sniffed = sniff_content_type(content)) return *sniffed;
  return type_by_extension(path);
}

// From the system's random source: the first page is served long before
// anything else needs OpenSSL, whose generator would load its whole
// provider set just for these eight bytes. One source a thread: opening one
// costs more than the draws.
std::string fresh_nonce() {
  thread_local std::random_device source;
  // Two draws fill the high and low halves. The decimal digits of the number need no escaping,
  // either in an HTML attribute or in the header.
  const std::uint64_t value = (std::uint64_t{source()} << 32) | source();
  return std::to_string(value);
}

// A nonce's place: the kind of placeholder and its number among those of
// that kind in page order.
struct NonceSlot {
  HashKind kind = HashKind::script;
  std::size_t index = 0;
};

// A source of a directive: its text, or a nonce of the page.
struct Source {
  // Stays empty and unused when `nonce` is set.
  std::string text;
  std::optional<NonceSlot> nonce;
};

struct Directive {
  std::string name;
  std::vector<Source> sources;
};

// Directives in the order of the text; a later one of the same name takes
// the earlier one's place.
std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // Using <= lets the piece after the last ";" be handled; an empty one is skipped below. The step
  // to end + 1 then ends the loop.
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
      // Two spaces in a row make an empty word, which is skipped. The first real word becomes the
      // name and the rest become sources.
      if (word_end > word_start) {
        std::string word(piece.substr(word_start, word_end - word_start));
        if (directive.name.empty()) {
          directive.name = std::move(word);
        } else {
          directive.sources.push_back(Source{std::move(word), std::nullopt});
        }
      }
      word_start = word_end + 1;
    }
    // Names are compared byte for byte, so a repeated directive replaces the earlier one only when
    // it is spelled in the same case.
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

// Adds the page's nonces and hashes to the directive called `name`, creating it at the end of the
// policy when it is absent. With nothing to add the policy stays as written, and no directive is
// created.
void extend_directive(std::vector<Directive>& directives, std::string_view name, HashKind kind,
                      std::size_t nonces, const std::vector<std::string_view>& hashes) {
  if (nonces == 0 && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    // push_back may move the elements, so the iterator has to be taken anew.
    it = directives.end() - 1;
  }
  std::vector<Source>& sources = it->sources;
  // Browsers use script-src or style-src in place of default-src once it is present, so 'self'
  // must be listed here for the application's own files to keep loading.
  if (std::find_if(sources.begin(), sources.end(), [](const Source& s) { return !s.nonce && s.text == "'self'"; }) ==
      sources.end()) {
    sources.push_back(Source{"'self'", std::nullopt});
  }
  // Indexes run from 0 in page order, the same numbering that split_at gives the holes, so source
  // i names the nonce of placeholder i.
  for (std::size_t i = 0; i < nonces; ++i) sources.push_back(Source{{}, NonceSlot{kind, i}});
  for (std::string_view hash : hashes) sources.push_back(Source{std::string(hash), std::nullopt});
}

// Text with holes for nonces: pieces[0], slot 0, pieces[1], ..., pieces[n].
struct Holed {
  // Starts with one empty piece, and hole() adds one piece per slot. There is therefore one more
  // piece than there are slots, and tail() is valid from the start.
  std::vector<std::string> pieces{std::string()};
  std::vector<NonceSlot> slots;

  void hole(NonceSlot slot) {
    slots.push_back(slot);
    pieces.emplace_back();
  }
  std::string& tail() { return pieces.back(); }
};

// Splits `text` at each `placeholder`, the holes numbered from `next` up.
void split_at(std::string_view text, std::string_view placeholder, HashKind kind, std::size_t& next,
              Holed& out) {
  // Appends to the tail of `out`, so several calls can build one running text. With "X" as the
  // placeholder, "aXbXc" gives pieces "a", "b", "c" and two slots. The placeholder must not be
  // empty, or the search would not advance.
  std::size_t from = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos; at = text.find(placeholder, from)) {
    out.tail().append(text.substr(from, at - from));
    out.hole(NonceSlot{kind, next++});
    from = at + placeholder.size();
  }
  out.tail().append(text.substr(from));
}

}  // namespace

// An HTML page as served, with holes where its nonces go, and its policy
// header with holes for the same nonces: a request fills in fresh ones.
struct PageTemplate {
  // page_of compares it to decide whether a kept template still suits the request.
  std::string policy_text;  // what `policy` was built from
  Holed page;
  Holed policy;
  // Serve as the running number during splitting and end up as the counts, so each slot index is
  // below the count of its kind.
  std::size_t script_nonces = 0;
  std::size_t style_nonces = 0;
};

namespace {

// Does the work that is the same for every request: splits the page at its placeholders, merges
// nonces and hashes into the policy, and lays out the header with matching holes.
std::shared_ptr<const PageTemplate> make_page_template(std::string_view content, std::string_view policy_text,
                                                       const std::vector<HashSource>& hash_sources) {
  auto made = std::make_shared<PageTemplate>();
  made->policy_text = policy_text;
  const std::string text = utf8::to_lossy(content);
  // Script placeholders first, then style ones in what is left between.
  Holed scripts;
  split_at(text, kScriptNoncePlaceholder, HashKind::script, made->script_nonces, scripts);
  // Rejoins the script pieces while splitting each one for styles. For script, style, script
  // placeholders the slots come out as script 0, style 0, script 1. The style counter runs on
  // across pieces, so numbering does not restart.
  for (std::size_t i = 0; i < scripts.pieces.size(); ++i) {
    if (i > 0) made->page.hole(scripts.slots[i - 1]);
    split_at(scripts.pieces[i], kStyleNoncePlaceholder, HashKind::style, made->style_nonces, made->page);
  }

  std::vector<Directive> directives = parse_policy(policy_text);
  std::vector<std::string_view> script_hashes, style_hashes;
  // The views refer to the text behind the sources, not to copies; extend_directive copies them
  // into strings.
  for (const HashSource& source : hash_sources) {
    (source.kind == HashKind::script ? script_hashes : style_hashes).push_back(source.text);
  }
  extend_directive(directives, "script-src", HashKind::script, made->script_nonces, script_hashes);
  extend_directive(directives, "style-src", HashKind::style, made->style_nonces, style_hashes);
  Holed& header = made->policy;
  for (const Directive& d : directives) {
    // Nothing has been written before the first directive, so only later ones get the separator.
    if (!header.tail().empty() || header.slots.size() > 0) header.tail() += "; ";
    header.tail() += d.name;
    for (const Source& source : d.sources) {
      header.tail() += ' ';
      if (source.nonce) {
        // The quotes belong to the fixed text around the hole, so only the bare number is filled
        // in.
        header.tail() += "'nonce-";
        header.hole(*source.nonce);
        header.tail() += '\'';
      } else {
        header.tail() += source.text;
      }
    }
  }
  return made;
}

// Joins pieces and nonces in order, slot i - 1 going before piece i. The vectors must hold at
// least as many nonces as the template counted for each kind. The first pass sums the exact size,
// so the output is allocated once.
std::string fill(const Holed& holed, const std::vector<std::string>& script, const std::vector<std::string>& style) {
  std::size_t size = 0;
  for (const std::string& piece : holed.pieces) size += piece.size();
  for (const NonceSlot& slot : holed.slots) {
    size += (slot.kind == HashKind::script ? script : style)[slot.index].size();
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < holed.pieces.size(); ++i) {
    if (i > 0) {
      const NonceSlot& slot = holed.slots[i - 1];
      out += (slot.kind == HashKind::script ? script : style)[slot.index];
    }
    out += holed.pieces[i];
  }
  return out;
}

// The page with fresh nonces, and the policy header for it.
void serve_page(const PageTemplate& page, AssetResponse& response) {
  // Both calls to fill take the same vectors. Separate draws for page and header would make the
  // browser refuse the page's inline scripts and styles.
  std::vector<std::string> script, style;
  script.reserve(page.script_nonces);
  style.reserve(page.style_nonces);
  for (std::size_t i = 0; i < page.script_nonces; ++i) script.push_back(fresh_nonce());
  for (std::size_t i = 0; i < page.style_nonces; ++i) style.push_back(fresh_nonce());
  response.body = fill(page.page, script, style);
  response.headers.emplace_back("Content-Security-Policy", fill(page.policy, script, style));
}

}  // namespace

// The returned views point at string literals, so they stay valid after `content` is gone, which
// lets AssetServer keep them in its facts.
std::optional<std::string_view> sniff_content_type(std::string_view content) {
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of each literal: "\0\0\1\0" has four bytes, whereas a plain C
  // string would end at its first zero.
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
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so the form type is compared at offset 8.
  if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (looks_like_html(content)) return "text/html";
  return std::nullopt;
}

// The first "br" item decides the answer and later ones are not read: "gzip, BR;q=0.5" accepts,
// "br;q=0" refuses. Without such an item the answer is no.
bool accepts_brotli(std::string_view accept_encoding) {
  std::size_t start = 0;
  while (start <= accept_encoding.size()) {
    std::size_t end = accept_encoding.find(',', start);
    if (end == std::string_view::npos) end = accept_encoding.size();
    std::string_view item = accept_encoding.substr(start, end - start);
    start = end + 1;
    const std::size_t semi = item.find(';');
    const std::string_view coding = ascii::trim(item.substr(0, semi), ascii::is_html_space);
    // The coding must be exactly two letters, so a longer name starting with "br" does not match.
    if (coding.size() != 2 || ascii::to_lower(coding[0]) != 'b' || ascii::to_lower(coding[1]) != 'r') continue;
    if (semi == std::string_view::npos) return true;
    // "q=0", "q=0.", "q=0.000" refuse; any other weight takes it.
    std::string_view param = ascii::trim(item.substr(semi + 1), ascii::is_html_space);
    if (param.size() < 2 || ascii::to_lower(param[0]) != 'q' || param[1] != '=') return true;
    param.remove_prefix(2);
    // "0.5" contains a 5 and is not zero. An empty weight ("q=") also counts as not zero.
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

// Returns a copy, so nothing refers into the map once the lock is released. An empty result means
// the key has not been tried yet, which differs from facts saying that it does not unpack.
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
      // Moves the node to the front without invalidating list iterators, so those stored in
      // copies_ stay good.
      recent_.splice(recent_.begin(), recent_, it->second);
      return it->second->content;
    }
  }
  // Unpacked outside the lock: two threads may both unpack a file at first.
  std::optional<std::string> unpacked = store_.lookup(key);
  Content content = unpacked ? std::make_shared<const std::string>(std::move(*unpacked)) : nullptr;

  std::lock_guard lock(mutex_);
  // Recorded for failures and oversized files too, so later requests know the outcome even when no
  // copy is kept.
  facts_[key] = Facts{content != nullptr, content ? sniff_content_type(*content) : std::nullopt};
  // Another thread may have stored the key while this one was unpacking. Its copy stays, and this
  // caller uses its own, so held_ does not count the file twice.
  if (!content || content->size() > budget_ || copies_.contains(key)) return content;
  recent_.push_front(Copy{key, content, nullptr});
  copies_.emplace(key, recent_.begin());
  // held_ is the sum of the content sizes in recent_; templates are not counted.
  held_ += content->size();
  // Drops copies from the least recently used end. The new copy fits the budget alone and sits at
  // the front, so the loop stops before reaching it. With a budget of 100, adding 40 to 90 held
  // gives 130, and dropping an oldest copy of 60 leaves 70. Requests still using a dropped copy
  // hold it through their shared pointer.
  while (held_ > budget_) {
    held_ -= recent_.back().content->size();
    // The map entry has to go first, because its key is read from the list node that pop_back
    // destroys.
    copies_.erase(recent_.back().key);
    recent_.pop_back();
  }
  return content;
}

// `content` must not be null. It is compared by pointer, so a template is reused only for the very
// copy it was made from. One template is kept per copy, and another policy text replaces it.
std::shared_ptr<const PageTemplate> AssetServer::page_of(const std::string& key, const Content& content,
                                                         std::string_view policy_text) {
  {
    std::lock_guard lock(mutex_);
    if (const auto it = copies_.find(key); it != copies_.end() && it->second->content == content) {
      const auto& page = it->second->page;
      if (page && page->policy_text == policy_text) return page;
    }
  }
  auto made = make_page_template(*content, policy_text, store_.hash_sources(key));
  std::lock_guard lock(mutex_);
  // The copy may have been dropped or replaced while the template was being built; then the result
  // serves this request only.
  if (const auto it = copies_.find(key); it != copies_.end() && it->second->content == content) {
    it->second->page = made;
  }
  return made;
}

AssetResponse AssetServer::resolve(std::string_view request_path, std::string_view window_origin,
                                   bool accepts_brotli, std::string_view policy_text) {
  const std::string path = request_file_path(request_path);
  const std::string key = key_of(path);

  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(window_origin));

  // For "docs" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The last
  // lets an unknown path open the application's start page.
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : candidates) {
    const EmbeddedAsset* entry = store_.tables().assets.find(candidate);
    if (entry == nullptr) continue;
    const bool page = candidate.ends_with(".html");
    std::optional<Facts> facts = known_facts(candidate);
    Content content;
    // Unpacking is skipped only for a file that is no page, whose facts are known, and whose
    // client takes Brotli. The first request for a key always unpacks, which checks the stream
    // before its raw bytes are sent.
    if (!facts || page || !accepts_brotli) {
      content = content_of(candidate);
      facts = known_facts(candidate);
    }
    if (!facts || !facts->unpacks) continue;
    response.status = 200;
    // The extension comes from the requested path, not from the candidate that was found.
    response.content_type = path.ends_with(".svg") ? std::string("image/svg+xml")
                            : facts->sniffed       ? std::string(*facts->sniffed)
                                                   : std::string(type_by_extension(path));
    if (page) {
      // The facts are shared between threads, so they can report success although this call got no
      // content.
      if (!content) continue;
      serve_page(*page_of(candidate, content, policy_text), response);
      return response;
    }
    // Added for both encodings, so that a cache does not give Brotli bytes to a client that cannot
    // read them.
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

// Keeps nothing between calls: each candidate found is unpacked anew and a page's template is
// built for one use. The body is never sent compressed, so no Vary or Content-Encoding header is
// added.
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
    // Must precede the move of the content into the body below, since sniffing reads its bytes.
    response.content_type = content_type_for(path, *content);
    if (candidate.ends_with(".html")) {
      serve_page(*make_page_template(*content, policy_text, store.hash_sources(candidate)), response);
    } else {
      response.body = std::move(*content);
    }
    return response;
  }

  response.status = 500;
  response.content_type = "text/plain";
  // Names the path before it became a key, so it has no added leading "/" and its separators are
  // as requested.
  response.body = "asset not found: " + path;
  return response;
}

}  // namespace lumdra::assets
