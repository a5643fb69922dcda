#include "fakes/xunlei_fake.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "fakes/raw_http_server.hpp"
#include "fakes/xunlei_chat.hpp"

namespace lumdra::fakes {
namespace {

using SortedJson = nlohmann::json;

constexpr std::string_view kWebClientId = "Fze2zRELBrunAeZ5";
constexpr std::string_view kDeviceClientId = "CO7JaMcRMqwIXY2B";
constexpr std::string_view kMobileClientId = "YdI2gddRGVY7d9PQ";

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string decode(std::string_view text) { return httplib::detail::decode_url(std::string(text), false); }

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto q = target.find('?');
  if (q == std::string_view::npos) return pairs;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const auto eq = item.find('=');
    pairs.emplace_back(httplib::detail::decode_url(std::string(item.substr(0, eq)), true),
                       eq == std::string_view::npos ? "" : httplib::detail::decode_url(std::string(item.substr(eq + 1)), true));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return pairs;
}

std::string url_safe_base64(std::string_view bytes) {
  std::string text = base64::encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::string sha256_url_safe(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return url_safe_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

struct Reply {
  int status = 200;
  std::string body;
  bool from_model = false;  // a queued turn answered by the model
};

Reply json(const SortedJson& body, int status = 200) { return {status, body.dump()}; }

Reply error(int status, std::string code, int error_code, std::string description) {
  return json({{"error", std::move(code)}, {"error_code", error_code}, {"error_description", std::move(description)}},
              status);
}

std::string text_of(const SortedJson& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A decimal query value; 0 for an empty or unreadable one (page tokens are offsets).
std::size_t number_of(const std::string& text) {
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > 1'000'000'000) return 0;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

struct DeviceSession {
  int polls = 0;
  bool expired = false;
  std::string device_token;
};

}  // namespace

const std::string* XunleiRequest::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (iequals(it->first, name)) return &it->second;
  }
  return nullptr;
}

std::string XunleiRequest::param(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

std::vector<std::string> XunleiRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Host") || iequals(name, "Accept") || iequals(name, "Content-Length") ||
        iequals(name, "Accept-Encoding")) {
      continue;
    }
    names.push_back(name);
  }
  return names;
}

struct XunleiFake::Impl {
  XunleiFakeOptions options;
  std::unique_ptr<RawHttpServer> server;
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  std::vector<XunleiRequest> seen;
  std::map<std::string, std::deque<Reply>> queued;
  std::set<std::string> failing;
  int counter = 0;
  std::map<std::string, std::string> captcha_actions;  // token -> action
  std::map<std::string, DeviceSession> device_codes;
  std::map<std::string, std::string> device_tokens;       // device token -> device code
  std::map<std::string, std::string> auth_codes;          // code -> challenge
  std::set<std::string> access_tokens;
  std::set<std::string> refresh_tokens;
  std::vector<XunleiItem> items;
  std::vector<XunleiShare> share_list;
  XunleiChat chat;
  struct Foreign {
    std::string pass_code;
    std::string root;
  };
  std::map<std::string, Foreign> foreign;                              // share id -> share
  std::vector<std::pair<std::string, std::string>> pending_restores;  // (item id, target folder)
  int restores_left = -1;                                              // -1: no limit
  std::map<std::string, std::string> contents;  // file id -> bytes given by an upload or a control call
  std::map<std::string, std::string> hashes;    // file id -> the hash its upload was created with

  std::string next(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter); }

  std::string access_token() {
    const std::string header = url_safe_base64(R"({"alg":"none","typ":"JWT"})");
    const std::string payload =
        url_safe_base64(SortedJson{{"sub", options.user_id}, {"jti", std::to_string(++counter)}}.dump());
    std::string token = header + "." + payload + ".sig";
    access_tokens.insert(token);
    return token;
  }

  std::pair<std::string, std::string> tokens() {
    std::string access = access_token();
    std::string refresh = next("rt-");
    refresh_tokens.insert(refresh);
    return {std::move(access), std::move(refresh)};
  }

  XunleiItem* find(const std::string& id) {
    for (auto& item : items) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }

  bool folder_exists(const std::string& id) {
    if (id.empty()) return true;
    const XunleiItem* item = find(id);
    return item && item->folder && !item->trashed;
  }

  std::string add(const std::string& parent, const std::string& name, bool folder, std::string size) {
    XunleiItem item;
    item.id = next(folder ? "fo" : "fi");
    item.name = name;
    item.folder = folder;
    item.parent_id = parent;
    item.size = folder ? "0" : std::move(size);
    item.modified_time = "2026-01-0" + std::to_string(1 + counter % 9) + "T08:00:00.000+08:00";
    items.push_back(item);
    return item.id;
  }

  // Nested fixtures: [{"name", "size"?, "children"?}], an entry with children a folder.
  void add_items(const std::string& parent, const SortedJson& entries) {
    if (!entries.is_array()) return;
    for (const auto& entry : entries) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
      const bool folder = entry.contains("children");
      const std::string size = entry.contains("size") && entry["size"].is_number() ? std::to_string(entry["size"].get<long long>()) : "1024";
      const std::string id = add(parent, entry["name"].get<std::string>(), folder, size);
      if (folder) add_items(id, entry["children"]);
    }
  }

  SortedJson file_json(const XunleiItem& item) const {
    SortedJson file = {{"id", item.id},
                       {"kind", item.folder ? "drive#folder" : "drive#file"},
                       {"name", item.name},
                       {"parent_id", item.parent_id},
                       {"size", item.size},
                       {"modified_time", item.modified_time},
                       {"trashed", item.trashed}};
    if (!item.folder) {
      const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/download/" + item.id;
      file["web_content_link"] = link;
      file["links"] = {{"application/octet-stream", {{"url", link}}}};
    }
    return file;
  }

  // Live access token and a captcha token issued for `action`; an error reply otherwise.
  std::optional<Reply> refuse_drive_call(const XunleiRequest& r, const std::string& action) {
    const std::string* auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ") || !access_tokens.contains(auth->substr(7))) {
      return error(401, "unauthenticated", 16, "Unauthenticated");
    }
    const std::string* captcha = r.header("x-captcha-token");
    const auto it = captcha ? captcha_actions.find(*captcha) : captcha_actions.end();
    if (it == captcha_actions.end() || it->second != action) {
      return error(401, "captcha_invalid", 9, "Verification code is invalid");
    }
    return std::nullopt;
  }

  // A copy of `id` and everything below it in `parent`.
  void copy_tree(const std::string& id, const std::string& parent) {
    const XunleiItem source = *find(id);
    const std::string copy = add(parent, source.name, source.folder, source.size);
    std::vector<std::string> kids;
    for (const auto& item : items) {
      if (item.parent_id == id && !item.trashed) kids.push_back(item.id);
    }
    for (const auto& kid : kids) copy_tree(kid, copy);
  }

  bool inside(const std::string& id, const std::string& root) {
    for (const XunleiItem* item = find(id); item; item = find(item->parent_id)) {
      if (item->id == root) return true;
    }
    return false;
  }

  static std::string share_token(const std::string& share_id) { return "pct-" + share_id; }

  // The token of the page after [offset, offset + limit) of `count` items;
  // a service that repeats itself answers its one token on every page.
  std::string next_page_token(std::size_t offset, std::size_t limit, std::size_t count) const {
    if (!options.repeated_page_token.empty()) return options.repeated_page_token;
    return offset + limit < count ? std::to_string(offset + limit) : "";
  }

  Reply share_page(const XunleiRequest& r, const std::string& parent, SortedJson extra);
  Reply foreign_share(const XunleiRequest& r, bool detail);
  Reply restore(const SortedJson& body);
  Reply answer(const XunleiRequest& r);
  // A file's bytes: what was stored for it, else `size` bytes of a fixed pattern.
  std::string content_of(const XunleiItem& item) const {
    if (const auto it = contents.find(item.id); it != contents.end()) return it->second;
    std::string bytes(number_of(item.size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
  }

  // An upload's file creation: a hash the drive knows completes at once;
  // otherwise the file waits, hidden, for its form post to /__upload/<id>.
  Reply create_file(const SortedJson& body) {
    const std::string name = text_of(body, "name");
    const std::string parent = text_of(body, "parent_id");
    const std::string hash = text_of(body, "hash");
    if (name.empty()) return error(400, "invalid_argument", 3, "name is required");
    if (!folder_exists(parent)) return error(400, "file_not_found", 3, "parent folder not found");
    for (const auto& [known_id, known_hash] : hashes) {
      const XunleiItem* known = find(known_id);
      if (hash.empty() || known_hash != hash || !known || known->trashed) continue;
      const std::string bytes = content_of(*known);
      const std::string id = add(parent, name, false, known->size);
      contents[id] = bytes;
      hashes[id] = hash;
      SortedJson file = file_json(*find(id));
      file["phase"] = "PHASE_TYPE_COMPLETE";
      return json({{"upload_type", text_of(body, "upload_type")}, {"file", file}});
    }
    const std::string id = add(parent, name, false, text_of(body, "size"));
    XunleiItem* item = find(id);
    item->trashed = true;
    hashes[id] = hash;
    SortedJson file = file_json(*item);
    file["phase"] = "PHASE_TYPE_PENDING";
    if (!options.resumable_endpoint.empty() && text_of(body, "upload_type") == "UPLOAD_TYPE_RESUMABLE") {
      const SortedJson params = {{"access_key_id", "AKID-test"}, {"access_key_secret", "secret-test"},
                                 {"security_token", "sts-token"}, {"bucket", "bkt"},
                                 {"endpoint", options.resumable_endpoint}, {"region", "fake"}, {"key", "up/" + id}};
      return json({{"upload_type", "UPLOAD_TYPE_RESUMABLE"},
                   {"file", file},
                   {"resumable", {{"provider", "PROVIDER_ALIYUN"}, {"params", params}}}});
    }
    return json({{"upload_type", "UPLOAD_TYPE_FORM"},
                 {"file", file},
                 {"form", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/__upload/" + id},
                           {"multi_parts", {{"key", id}, {"policy", "fake-policy"}}}}}});
  }

  // The form post of a waiting upload: its "file" part becomes the file.
  ScriptedResponse form_post(const XunleiRequest& r, const std::string& id) {
    XunleiItem* item = find(id);
    const std::string* type = r.header("Content-Type");
    const auto at = type ? type->find("boundary=") : std::string::npos;
    if (!item || item->folder || at == std::string::npos) return respond(404, {}, "no such upload");
    const std::string boundary = "--" + type->substr(at + 9);
    std::size_t start = r.body.find(boundary);
    while (start != std::string::npos) {
      const std::size_t head = start + boundary.size() + 2;
      const std::size_t end = r.body.find(boundary, head);
      if (end == std::string::npos) break;
      const std::size_t blank = r.body.find("\r\n\r\n", head);
      if (blank != std::string::npos && blank < end &&
          r.body.substr(head, blank - head).find("name=\"file\"") != std::string::npos) {
        const std::string bytes = r.body.substr(blank + 4, end - 2 - (blank + 4));
        contents[id] = bytes;
        item->size = std::to_string(bytes.size());
        item->trashed = false;
        return respond(204, {}, "");
      }
      start = end;
    }
    return respond(400, {}, "no file part");
  }

  // A file's download link: HEAD gives its size, GET its bytes or one range of them.
  ScriptedResponse download(const XunleiRequest& r, const std::string& id) const {
    const auto it = std::find_if(items.begin(), items.end(), [&](const XunleiItem& i) { return i.id == id; });
    if (it == items.end() || it->folder) return respond(404, {}, "not found");
    const std::string bytes = content_of(*it);
    const std::string size = std::to_string(bytes.size());
    if (r.method == "HEAD") {
      ScriptedResponse head;
      head.head = "HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\nAccept-Ranges: bytes\r\n";
      return head;
    }
    const std::string* range = r.header("Range");
    if (!range || !range->starts_with("bytes=")) {
      return respond(200, {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}}, bytes);
    }
    const std::string bounds = range->substr(6);
    const auto dash = bounds.find('-');
    const std::size_t from = number_of(bounds.substr(0, dash));
    if (from >= bytes.size()) return respond(416, {{"Content-Range", "bytes */" + size}}, "");
    std::size_t to = bytes.size() - 1;
    if (dash != std::string::npos && dash + 1 < bounds.size()) to = std::min(to, number_of(bounds.substr(dash + 1)));
    return respond(206,
                   {{"Content-Type", "application/octet-stream"},
                    {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + size}},
                   bytes.substr(from, to - from + 1));
  }

  Reply account(const XunleiRequest& r, const SortedJson& body);
  Reply token(const SortedJson& body);
  Reply drive(const XunleiRequest& r, const SortedJson& body, const std::vector<std::string>& segments);
  Reply listing(const XunleiRequest& r);
  Reply search(const XunleiRequest& r);
};

Reply XunleiFake::Impl::answer(const XunleiRequest& r) {
  const SortedJson body = SortedJson::parse(r.body, nullptr, false);
  std::vector<std::string> segments;
  {
    std::string_view rest = std::string_view(r.path).substr(1);
    while (true) {
      const auto slash = rest.find('/');
      segments.push_back(decode(rest.substr(0, slash)));
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
  }
  if (r.path.starts_with("/drive/")) return drive(r, body, segments);
  if (r.path == "/xlppc.searcher.api/drive_file_search") {
    if (auto refused = refuse_drive_call(r, "get:" + r.path)) return *refused;
    return search(r);
  }
  if (r.path.starts_with("/chitchat/")) {
    const std::string action =
        [&] {
          std::string m = r.method;
          for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          return m;
        }() +
        ":" + r.path;
    if (auto refused = refuse_drive_call(r, action)) return *refused;
    const std::string* user = r.header("User-Id");
    if (auto reply = chat.answer(r.method, r.path.substr(10), r.query, body.is_object() ? body : SortedJson::object(), user ? *user : "")) {
      return Reply{reply->first, reply->second};
    }
    return json({{"result", "ok"},
                 {"method", r.method},
                 {"path", r.path},
                 {"query", r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1)},
                 {"user_id", user ? *user : ""},
                 {"body", r.method == "POST" ? body : SortedJson()}});
  }
  return account(r, body);
}

Reply XunleiFake::Impl::account(const XunleiRequest& r, const SortedJson& body) {
  if (r.path == "/v1/shield/captcha/init") {
    const std::string action = text_of(body, "action");
    if (action.empty() || text_of(body, "client_id") != kWebClientId || !body.contains("meta")) {
      return error(400, "invalid_argument", 3, "action and meta are required");
    }
    const std::string token = "ck0." + std::to_string(++counter);
    captcha_actions[token] = action;
    return json({{"captcha_token", token}, {"expires_in", 300}});
  }
  if (r.path == "/risk") {
    if (text_of(body, "xl_fp_raw").empty()) return error(400, "invalid_argument", 3, "xl_fp_raw is required");
    return json({{"deviceid", device_sign()}, {"expire", 2592000}});
  }
  if (r.path == "/v1/auth/device/code") {
    if (text_of(body, "client_id") != kDeviceClientId) return error(400, "invalid_client", 4, "unknown client");
    const std::string code = next("dc-");
    device_codes[code] = DeviceSession{};
    const std::string user_code = "UC" + std::to_string(counter);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    return json({{"device_code", code},
                 {"user_code", user_code},
                 {"verification_uri", base + "/device"},
                 {"verification_uri_complete", base + "/device?user_code=" + user_code},
                 {"short_uri_complete", base + "/d/" + user_code},
                 {"expires_in", 600},
                 {"interval", 2}});
  }
  if (r.path == "/v1/auth/token") return token(body);
  if (r.path == "/session/v1/register") return json({{"result", "ok"}});
  if (r.path == "/v1/user/authorize") {
    const std::string* auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ") || !device_tokens.contains(auth->substr(7))) {
      return error(401, "unauthenticated", 16, "device token required");
    }
    if (text_of(body, "code_challenge_method") != "S256" || text_of(body, "code_challenge").empty()) {
      return error(400, "invalid_request", 3, "PKCE S256 required");
    }
    const std::string code = next("ac-");
    auth_codes[code] = text_of(body, "code_challenge");
    return json({{"code", code}, {"state", text_of(body, "state")}});
  }
  if (r.path == "/v1/user/me") {
    const std::string* auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ") || !access_tokens.contains(auth->substr(7))) {
      return error(401, "unauthenticated", 16, "Unauthenticated");
    }
    return json({{"sub", options.user_id}, {"name", options.name}});
  }
  return error(404, "not_found", 5, "no such path");
}

Reply XunleiFake::Impl::token(const SortedJson& body) {
  const std::string grant = text_of(body, "grant_type");
  const std::string client = text_of(body, "client_id");
  if (grant == "urn:ietf:params:oauth:grant-type:device_code") {
    if (client != kDeviceClientId) return error(400, "invalid_client", 4, "unknown client");
    const auto it = device_codes.find(text_of(body, "device_code"));
    if (it == device_codes.end()) return error(400, "invalid_grant", 4, "unknown device code");
    DeviceSession& session = it->second;
    if (session.expired) return error(400, "expired_token", 4, "device code expired");
    if (session.polls++ < options.pending_polls) {
      return error(400, "authorization_pending", 4, "authorization pending");
    }
    session.device_token = next("dt-");
    device_tokens[session.device_token] = it->first;
    return json({{"access_token", session.device_token}, {"expires_in", 7200}, {"sub", options.user_id},
                 {"token_type", "Bearer"}});
  }
  if (grant == "authorization_code") {
    if (client != kWebClientId) return error(400, "invalid_client", 4, "unknown client");
    const auto it = auth_codes.find(text_of(body, "code"));
    if (it == auth_codes.end()) return error(400, "invalid_grant", 4, "unknown code");
    if (sha256_url_safe(text_of(body, "code_verifier")) != it->second) {
      return error(400, "invalid_grant", 4, "code_verifier does not match");
    }
    auth_codes.erase(it);
    auto [access, refresh] = tokens();
    return json({{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 7200},
                 {"sub", options.user_id}, {"user_id", options.user_id}, {"token_type", "Bearer"}});
  }
  if (grant == "refresh_token") {
    if (client == kMobileClientId) {
      if (!options.mobile_secret.empty() && text_of(body, "client_secret") != options.mobile_secret) {
        return error(400, "invalid_client", 4, "client secret mismatch");
      }
    } else if (client != kWebClientId) {
      return error(400, "invalid_client", 4, "unknown client");
    }
    const auto it = refresh_tokens.find(text_of(body, "refresh_token"));
    if (it == refresh_tokens.end()) return error(400, "invalid_grant", 4, "refresh token is invalid");
    refresh_tokens.erase(it);
    auto [access, refresh] = tokens();
    return json({{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 7200},
                 {"sub", options.user_id}, {"token_type", "Bearer"}});
  }
  return error(400, "unsupported_grant_type", 4, "unsupported grant type");
}

Reply XunleiFake::Impl::listing(const XunleiRequest& r) {
  const std::string parent = r.param("parent_id");
  std::size_t limit = number_of(r.param("limit"));
  if (options.page_size) limit = options.page_size;
  if (limit == 0) limit = 100;
  const std::size_t offset = number_of(r.param("page_token"));
  const bool only_live = r.param("filters") == R"({"trashed":{"eq":false}})";
  std::vector<const XunleiItem*> matching;
  for (const auto& item : items) {
    if (item.parent_id == parent && (!only_live || !item.trashed)) matching.push_back(&item);
  }
  SortedJson files = SortedJson::array();
  for (std::size_t i = offset; i < matching.size() && i < offset + limit; ++i) files.push_back(file_json(*matching[i]));
  const std::string next_token = next_page_token(offset, limit, matching.size());
  return json({{"kind", "drive#fileList"}, {"files", files}, {"next_page_token", next_token}});
}

Reply XunleiFake::Impl::search(const XunleiRequest& r) {
  const std::string keyword = r.param("keyword");
  const std::string parent = r.param("parent_id");
  std::size_t limit = number_of(r.param("limit"));
  if (options.search_page_size) limit = options.search_page_size;
  if (limit == 0) limit = 20;
  const std::size_t offset = number_of(r.param("page_token"));
  std::vector<const XunleiItem*> matching;
  for (const auto& item : items) {
    if (!item.trashed && item.name.find(keyword) != std::string::npos && (parent.empty() || item.parent_id == parent)) {
      matching.push_back(&item);
    }
  }
  SortedJson files = SortedJson::array();
  for (std::size_t i = offset; i < matching.size() && i < offset + limit; ++i) files.push_back(file_json(*matching[i]));
  const std::string next_token = next_page_token(offset, limit, matching.size());
  return json({{"data", {{"files", files}, {"next_page_token", next_token}}}});
}

Reply XunleiFake::Impl::drive(const XunleiRequest& r, const SortedJson& body, const std::vector<std::string>& seg) {
  // seg: "drive", "v1", collection[, id[, "trash"]]
  if (seg.size() < 3) return error(404, "not_found", 5, "no such path");
  const std::string& collection = seg[2];
  std::string method = r.method;
  for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string action = method + ":/drive/v1/" + collection;
  const bool share_listing = collection == "share" && seg.size() == 4 && seg[3] == "list";
  if (collection == "share" && seg.size() == 4) action += "/" + seg[3];
  if (auto refused = refuse_drive_call(r, action)) return *refused;

  if (collection == "share" && seg.size() == 3 && r.method == "GET") return foreign_share(r, false);
  if (collection == "share" && seg.size() == 4 && seg[3] == "detail" && r.method == "GET") {
    return foreign_share(r, true);
  }
  if (collection == "share" && seg.size() == 4 && seg[3] == "restore" && r.method == "POST") return restore(body);

  if (collection == "files" && seg.size() == 3 && r.method == "GET") return listing(r);
  if (collection == "files" && seg.size() == 3 && r.method == "POST" && text_of(body, "kind") == "drive#file") {
    return create_file(body);
  }
  if (collection == "files" && seg.size() == 3 && r.method == "POST") {
    const std::string name = text_of(body, "name");
    const std::string parent = text_of(body, "parent_id");
    if (name.empty() || text_of(body, "kind") != "drive#folder") {
      return error(400, "invalid_argument", 3, "name and kind are required");
    }
    if (!folder_exists(parent)) return error(400, "file_not_found", 3, "parent folder not found");
    const std::string id = add(parent, name, true, "0");
    return json({{"upload_type", "UPLOAD_TYPE_UNKNOWN"}, {"file", file_json(*find(id))}});
  }
  if (collection == "files" && seg.size() >= 4) {
    XunleiItem* item = find(seg[3]);
    if (!item) return error(404, "file_not_found", 3, "file not found");
    if (seg.size() == 4 && r.method == "GET") return json(file_json(*item));
    if (seg.size() == 4 && r.method == "PATCH") {
      const std::string name = text_of(body, "name");
      if (name.empty()) return error(400, "invalid_argument", 3, "name is required");
      item->name = name;
      return json(file_json(*item));
    }
    if (seg.size() == 5 && seg[4] == "trash" && r.method == "PATCH") {
      item->trashed = true;
      return json(SortedJson::object());
    }
    return error(404, "not_found", 5, "no such path");
  }
  if ((collection == "files:batchCopy" || collection == "files:batchMove") && r.method == "POST") {
    const std::string to = body.is_object() && body.contains("to") ? text_of(body["to"], "parent_id") : "";
    if (!folder_exists(to)) return error(400, "file_not_found", 3, "target folder not found");
    if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) {
      return error(400, "invalid_argument", 3, "ids are required");
    }
    for (const auto& id : body["ids"]) {
      if (!id.is_string() || !find(id.get<std::string>())) return error(400, "file_not_found", 3, "file not found");
    }
    for (const auto& id : body["ids"]) {
      XunleiItem* item = find(id.get<std::string>());
      if (collection == "files:batchMove") {
        item->parent_id = to;
      } else {
        add(to, item->name, item->folder, item->size);
      }
    }
    return json({{"task_id", ""}});
  }
  if (collection == "share" && seg.size() == 3 && r.method == "POST") {
    if (!body.is_object() || !body.contains("file_ids") || !body["file_ids"].is_array() || body["file_ids"].empty()) {
      return error(400, "invalid_argument", 3, "file_ids are required");
    }
    XunleiShare share;
    for (const auto& id : body["file_ids"]) {
      if (!id.is_string() || !find(id.get<std::string>())) return error(400, "file_not_found", 3, "file not found");
      share.file_ids.push_back(id.get<std::string>());
    }
    share.share_id = next("sh");
    share.pass_code = "pc" + std::to_string(counter);
    share.share_url = "http://127.0.0.1:" + std::to_string(port) + "/s/" + share.share_id + "?pwd=" + share.pass_code;
    share.title = text_of(body, "title");
    share.expiration_days = text_of(body, "expiration_days");
    share.restore_limit = text_of(body, "restore_limit");
    share_list.push_back(share);
    return json({{"share_id", share.share_id}, {"share_url", share.share_url}, {"pass_code", share.pass_code},
                 {"share_text", share.title + " " + share.share_url}, {"share_error_files", SortedJson::array()}});
  }
  if (share_listing && r.method == "GET") {
    const std::size_t limit = std::max<std::size_t>(1, number_of(r.param("limit")));
    const std::size_t offset = number_of(r.param("page_token"));
    SortedJson data = SortedJson::array();
    for (std::size_t i = offset; i < share_list.size() && i < offset + limit; ++i) {
      const XunleiShare& s = share_list[i];
      data.push_back({{"share_id", s.share_id},
                      {"title", s.title},
                      {"share_url", s.share_url},
                      {"pass_code", s.pass_code},
                      {"share_status", "OK"},
                      {"share_status_text", ""},
                      {"expiration_left", s.expiration_days},
                      {"create_time", "2026-01-01T08:00:00.000+08:00"},
                      {"file_num", std::to_string(s.file_ids.size())},
                      {"view_count", "0"},
                      {"restore_count", "0"}});
    }
    const std::string next_token = offset + limit < share_list.size() ? std::to_string(offset + limit) : "";
    return json({{"data", data}, {"next_page_token", next_token}});
  }
  if (collection == "share:batchDelete" && r.method == "POST") {
    std::set<std::string> ids;
    if (body.is_object() && body.contains("ids") && body["ids"].is_array()) {
      for (const auto& id : body["ids"]) {
        if (id.is_string()) ids.insert(id.get<std::string>());
      }
    }
    std::erase_if(share_list, [&](const XunleiShare& s) { return ids.contains(s.share_id); });
    return json(SortedJson::object());
  }
  return error(404, "not_found", 5, "no such path");
}

Reply XunleiFake::Impl::share_page(const XunleiRequest& r, const std::string& parent, SortedJson extra) {
  std::size_t limit = number_of(r.param("limit"));
  if (options.share_page_size) limit = options.share_page_size;
  if (limit == 0) limit = 100;
  const std::size_t offset = number_of(r.param("page_token"));
  std::vector<const XunleiItem*> matching;
  for (const auto& item : items) {
    if (item.parent_id == parent && !item.trashed) matching.push_back(&item);
  }
  SortedJson files = SortedJson::array();
  for (std::size_t i = offset; i < matching.size() && i < offset + limit; ++i) files.push_back(file_json(*matching[i]));
  extra["files"] = files;
  extra["next_page_token"] = next_page_token(offset, limit, matching.size());
  return json(extra);
}

Reply XunleiFake::Impl::foreign_share(const XunleiRequest& r, bool detail) {
  const std::string share_id = r.param("share_id");
  const auto it = foreign.find(share_id);
  if (it == foreign.end()) {
    return json({{"share_status", "NOT_FOUND"}, {"share_status_text", "分享不存在"}, {"files", SortedJson::array()}});
  }
  const Foreign& share = it->second;
  const bool token_ok = r.param("pass_code_token") == share_token(share_id);
  const bool code_ok = !detail && r.param("pass_code") == share.pass_code;
  if (!share.pass_code.empty() && !token_ok && !code_ok) {
    const bool none = detail || r.param("pass_code").empty();
    return json({{"share_status", none ? "PASS_CODE_EMPTY" : "PASS_CODE_ERROR"},
                 {"share_status_text", none ? "请输入提取码" : "提取码错误"},
                 {"files", SortedJson::array()}});
  }
  std::string parent = share.root;
  if (detail) {
    parent = r.param("parent_id");
    if (!inside(parent, share.root)) return error(400, "file_not_found", 3, "file not found");
  }
  SortedJson extra = {{"share_status", "OK"}, {"share_status_text", ""}};
  if (!detail) extra["pass_code_token"] = share.pass_code.empty() ? "" : share_token(share_id);
  return share_page(r, parent, std::move(extra));
}

Reply XunleiFake::Impl::restore(const SortedJson& body) {
  const std::string share_id = text_of(body, "share_id");
  const auto it = foreign.find(share_id);
  if (it == foreign.end()) return error(400, "share_not_found", 3, "share not found");
  if (!it->second.pass_code.empty() && text_of(body, "pass_code_token") != share_token(share_id)) {
    return error(403, "permission_denied", 7, "pass code token required");
  }
  if (restores_left == 0) return error(500, "internal", 13, "restore refused");
  const std::string parent = text_of(body, "parent_id");
  if (!folder_exists(parent) || !body.contains("specify_parent_id") || body["specify_parent_id"] != true) {
    return error(400, "file_not_found", 3, "parent folder not found");
  }
  if (!body.contains("file_ids") || !body["file_ids"].is_array() || body["file_ids"].empty()) {
    return error(400, "invalid_argument", 3, "file_ids are required");
  }
  for (const auto& id : body["file_ids"]) {
    if (!id.is_string() || !inside(id.get<std::string>(), it->second.root) || id == it->second.root) {
      return error(400, "file_not_found", 3, "file not found");
    }
  }
  if (restores_left > 0) --restores_left;
  for (const auto& id : body["file_ids"]) {
    if (options.restore_running) {
      pending_restores.emplace_back(id.get<std::string>(), parent);
    } else {
      copy_tree(id.get<std::string>(), parent);
    }
  }
  return json({{"restore_status", options.restore_running ? "RESTORE_RUNNING" : "RESTORE_COMPLETE"},
               {"restore_task_id", next("rt")}});
}

XunleiFake::XunleiFake(XunleiFakeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  auto handle = [impl = impl_.get()](const RawRequest& raw) -> ScriptedResponse {
    XunleiRequest seen;
    seen.method = raw.method;
    seen.target = raw.target;
    seen.path = raw.target.substr(0, raw.target.find('?'));
    seen.query = query_pairs(raw.target);
    seen.headers = raw.headers;
    seen.body = raw.body;
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
    std::lock_guard lock(impl->mutex);
    if (seen.path == "/__fake/requests") {
      SortedJson all = SortedJson::array();
      for (const auto& r : impl->seen) {
        SortedJson headers = SortedJson::array();
        for (const auto& [name, value] : r.headers) headers.push_back({name, value});
        const std::string* host = r.header("Host");
        const std::string host_name = host ? host->substr(0, host->find(':')) : "";
        SortedJson entry = {{"host", host_name}, {"method", r.method}, {"target", r.target}, {"headers", headers}};
        // A body that is not UTF-8 text (an uploaded file) goes as Base64.
        if (utf8::is_valid(r.body)) {
          entry["body"] = r.body;
        } else {
          entry["body"] = utf8::to_lossy(r.body);
          entry["body_base64"] = base64::encode(r.body);
        }
        all.push_back(std::move(entry));
      }
      return respond(200, json_type, all.dump());
    }
    if (seen.path == "/__fake/chat") return respond(200, json_type, impl->chat.control(SortedJson::parse(raw.body, nullptr, false)).dump());
    if (seen.path == "/__fake/tokens") {
      const auto [access, refresh] = impl->tokens();
      return respond(200, json_type, SortedJson{{"access_token", access}, {"refresh_token", refresh}, {"user_id", impl->options.user_id}}.dump());
    }
    if (seen.path == "/__fake/seed-share") {
      // {"share_id", "pass_code", "files": [names], "folder": name}: someone
      // else's share holding the files, a folder of the user's drive and a
      // signed-in account, for out-of-process callers.
      const SortedJson seed = SortedJson::parse(raw.body, nullptr, false);
      if (!seed.is_object()) return respond(400, json_type, R"({"error":"bad seed"})");
      const std::string share_id = seed.value("share_id", std::string("SEED"));
      const std::string root = impl->add("__foreign__", share_id, true, "0");
      impl->foreign[share_id] = Impl::Foreign{seed.value("pass_code", std::string()), root};
      for (const auto& name : seed.value("files", SortedJson::array())) impl->add(root, name.get<std::string>(), false, "1024");
      impl->add_items(root, seed.value("items", SortedJson::array()));
      const std::string folder = impl->add("", seed.value("folder", std::string("sync")), true, "0");
      const auto [access, refresh] = impl->tokens();
      const SortedJson answer = {{"root_id", root}, {"folder_id", folder}, {"access_token", access}, {"refresh_token", refresh}};
      return respond(200, json_type, answer.dump());
    }
    if (seen.path == "/__fake/children") {
      SortedJson names = SortedJson::array();
      for (const auto& item : impl->items) {
        if (item.parent_id == seen.param("parent") && !item.trashed) names.push_back(item.name);
      }
      return respond(200, json_type, names.dump());
    }
    if (seen.path == "/__fake/repeat-page-token") {
      impl->options.repeated_page_token = seen.param("token");
      return respond(200, json_type, "{}");
    }
    if (seen.path == "/__fake/queue") {
      impl->queued[seen.param("path")].push_back(Reply{200, raw.body});
      return respond(200, json_type, "{}");
    }
    if ((seen.path == "/__fake/folder" || seen.path == "/__fake/file") && seen.method == "POST") {
      const bool folder = seen.path == "/__fake/folder";
      const std::string id =
          impl->add(seen.param("parent"), seen.param("name"), folder, std::to_string(folder ? 0 : raw.body.size()));
      if (!folder) impl->contents[id] = raw.body;
      return respond(200, json_type, SortedJson{{"id", id}}.dump());
    }
    if (seen.path == "/__fake/tree") {
      SortedJson all = SortedJson::array();
      for (const auto& item : impl->items) {
        if (item.trashed || item.parent_id == "__foreign__") continue;
        all.push_back({{"id", item.id}, {"name", item.name}, {"parent_id", item.parent_id}, {"folder", item.folder},
                       {"size", item.size}});
      }
      return respond(200, json_type, all.dump());
    }
    if (seen.path == "/__fake/content") {
      const XunleiItem* item = impl->find(seen.param("id"));
      if (!item) return respond(404, {}, "not found");
      return respond(200, {{"Content-Type", "application/octet-stream"}}, impl->content_of(*item));
    }
    impl->seen.push_back(seen);
    if (seen.path.starts_with("/download/")) return impl->download(seen, decode(seen.path.substr(10)));
    if (seen.path.starts_with("/__upload/") && seen.method == "POST") {
      return impl->form_post(seen, decode(seen.path.substr(10)));
    }
    if (impl->failing.contains(seen.path)) return respond(302, {{"Location", "http://127.0.0.1:1/unreachable"}}, "");
    Reply reply;
    if (auto& q = impl->queued[seen.path]; !q.empty() && !q.front().from_model) {
      reply = std::move(q.front());
      q.pop_front();
    } else {
      if (!q.empty()) q.pop_front();
      reply = impl->answer(seen);
    }
    return respond(reply.status, json_type, reply.body);
  };
  // The server answers one request per connection; saying so keeps a client
  // from sending its next request on a socket the server is closing.
  impl_->server = std::make_unique<RawHttpServer>([handle](const RawRequest& request) {
    ScriptedResponse response = handle(request);
    response.head += "Connection: close\r\n";
    return response;
  });
  impl_->port = impl_->server->port();
  if (impl_->port <= 0) throw std::runtime_error("xunlei fake: cannot bind a loopback port");
}

XunleiFake::~XunleiFake() { stop(); }

void XunleiFake::stop() {
  if (impl_->server) impl_->server->stop();
}

int XunleiFake::port() const { return impl_->port; }
std::string XunleiFake::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

Json XunleiFake::endpoints() const {
  const std::string a = address();
  return Json{{"roles",
               {{"xunlei_account", a},
                {"xunlei_api", a},
                {"xunlei_search", a},
                {"xunlei_chat", a},
                {"xunlei_pan", a},
                {"xunlei_account_web", a}}}};
}

std::vector<XunleiRequest> XunleiFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::vector<XunleiRequest> XunleiFake::requests_to(std::string_view path) const {
  std::vector<XunleiRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void XunleiFake::queue(std::string path, std::string body, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[std::move(path)].push_back(Reply{status, std::move(body)});
}

void XunleiFake::pass(std::string path) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[std::move(path)].push_back(Reply{200, "", true});
}

void XunleiFake::fail(std::string path) {
  std::lock_guard lock(impl_->mutex);
  impl_->failing.insert(std::move(path));
}

void XunleiFake::expire_device_codes() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [code, session] : impl_->device_codes) session.expired = true;
}

std::string XunleiFake::add_folder(const std::string& parent_id, const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  return impl_->add(parent_id, name, true, "0");
}

std::string XunleiFake::add_file(const std::string& parent_id, const std::string& name, std::string size) {
  std::lock_guard lock(impl_->mutex);
  return impl_->add(parent_id, name, false, std::move(size));
}

std::optional<XunleiItem> XunleiFake::item(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  const XunleiItem* item = impl_->find(id);
  return item ? std::optional<XunleiItem>(*item) : std::nullopt;
}

std::vector<XunleiItem> XunleiFake::children(const std::string& parent_id) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<XunleiItem> out;
  for (const auto& item : impl_->items) {
    if (item.parent_id == parent_id && !item.trashed) out.push_back(item);
  }
  return out;
}

std::vector<XunleiShare> XunleiFake::shares() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->share_list;
}

std::string XunleiFake::add_foreign_share(const std::string& share_id, const std::string& pass_code) {
  std::lock_guard lock(impl_->mutex);
  const std::string root = impl_->add("__foreign__", share_id, true, "0");
  impl_->foreign[share_id] = Impl::Foreign{pass_code, root};
  return root;
}

void XunleiFake::finish_restores() {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [id, parent] : impl_->pending_restores) impl_->copy_tree(id, parent);
  impl_->pending_restores.clear();
}

void XunleiFake::refuse_restores_after(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->restores_left = count;
}

std::pair<std::string, std::string> XunleiFake::issue_tokens() {
  std::lock_guard lock(impl_->mutex);
  return impl_->tokens();
}

std::string XunleiFake::device_sign() { return "wdi10.0123456789abcdef0123456789abcdefxlfake"; }

}  // namespace lumdra::fakes
