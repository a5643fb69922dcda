// The state of the Xunlei fake and the wire helpers its parts share: the
// users' tokens, captcha and device sessions, the file tree, shares and
// pending restores, upload contents, the recorded requests and queued
// replies, with the file, upload and download answers that read them.
// Internal to the fake: xunlei_fake.cpp serves and dispatches,
// xunlei_fake_accounts.cpp answers sign-in, xunlei_fake_files.cpp the
// drive's file calls and xunlei_fake_shares.cpp the shares and restores.
#pragma once

#include "fakes/xunlei_fake.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "fakes/raw_http_server.hpp"
#include "fakes/xunlei_chat.hpp"

namespace lumdra::fakes {
namespace xunlei_wire {

inline constexpr std::string_view kWebClientId = "Fze2zRELBrunAeZ5";
inline constexpr std::string_view kDeviceClientId = "CO7JaMcRMqwIXY2B";
inline constexpr std::string_view kMobileClientId = "YdI2gddRGVY7d9PQ";

inline std::string url_safe_base64(std::string_view bytes) {
  std::string text = base64::encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

struct Reply {
  int status = 200;
  std::string body;
  bool from_model = false;  // a queued turn answered by the model
};

inline Reply json(const Json& body, int status = 200) { return {status, dump_sorted(body)}; }

inline Reply error(int status, std::string code, int error_code, std::string description) {
  return json({{"error", std::move(code)}, {"error_code", error_code}, {"error_description", std::move(description)}},
              status);
}

inline std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// A decimal query value; 0 for an empty or unreadable one (page tokens are offsets).
inline std::size_t number_of(const std::string& text) {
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

}  // namespace xunlei_wire

using namespace xunlei_wire;

struct XunleiFake::Impl {
  XunleiFakeOptions options;
  std::unique_ptr<RawHttpServer> server;
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  std::vector<RecordedRequest> seen;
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
  struct Hold {
    std::string body;  // held only when the request body contains this
    int pass = 0;      // requests still let through before the hold begins
  };
  std::map<std::string, Hold> holds;         // path -> hold
  std::map<std::string, int> held;           // path -> answers waiting now
  std::condition_variable released;          // a hold ended or the fake stops
  bool stopping = false;

  // Whether the answer to `r` waits for a release; counts the requests a hold lets pass.
  bool holds_answer(const RecordedRequest& r) {
    const auto it = holds.find(r.path);
    if (it == holds.end() || r.body.find(it->second.body) == std::string::npos) return false;
    if (it->second.pass > 0) return (--it->second.pass, false);
    return true;
  }

  std::string next(std::string_view prefix) { return std::string(prefix) + std::to_string(++counter); }

  // A file, folder or share id shaped as the drive's: "VN" and 24 letters and
  // digits, drawn from the counter (so a run gives the same ids).
  std::string drive_id() {
    static constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uint64_t state = static_cast<std::uint64_t>(++counter);
    std::string id = "VN";
    while (id.size() < 26) {
      state += 0x9E3779B97F4A7C15ULL;  // splitmix64
      std::uint64_t mixed = state;
      mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
      mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
      mixed ^= mixed >> 31;
      for (int n = 0; n < 8 && id.size() < 26; ++n, mixed /= kDigits.size()) id += kDigits[mixed % kDigits.size()];
    }
    return id;
  }

  std::string access_token() {
    const std::string header = url_safe_base64(R"({"alg":"none","typ":"JWT"})");
    const std::string payload =
        url_safe_base64(dump_sorted({{"sub", options.user_id}, {"jti", std::to_string(++counter)}}));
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
    item.id = drive_id();
    item.name = name;
    item.folder = folder;
    item.parent_id = parent;
    item.size = folder ? "0" : std::move(size);
    item.modified_time = "2026-01-0" + std::to_string(1 + counter % 9) + "T08:00:00.000+08:00";
    items.push_back(item);
    return item.id;
  }

  // Nested fixtures: [{"name", "size"?, "children"?}], an entry with children a folder.
  void add_items(const std::string& parent, const Json& entries) {
    if (!entries.is_array()) return;
    for (const auto& entry : entries) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
      const bool folder = entry.contains("children");
      const std::string size = entry.contains("size") && entry["size"].is_number() ? std::to_string(entry["size"].get<long long>()) : "1024";
      const std::string id = add(parent, entry["name"].get<std::string>(), folder, size);
      if (folder) add_items(id, entry["children"]);
    }
  }

  Json file_json(const XunleiItem& item) const {
    Json file = {{"id", item.id},
                       {"kind", item.folder ? "drive#folder" : "drive#file"},
                       {"name", item.name},
                       {"parent_id", item.parent_id},
                       {"size", item.size},
                       {"modified_time", item.modified_time},
                       {"trashed", item.trashed}};
    if (!item.folder) file["phase"] = item.pending ? "PHASE_TYPE_PENDING" : "PHASE_TYPE_COMPLETE";
    if (!item.folder && !item.pending) {
      const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/download/" + item.id;
      file["web_content_link"] = link;
      file["links"] = {{"application/octet-stream", {{"url", link}}}};
    }
    return file;
  }

  // Live access token and a captcha token issued for `action`; an error reply otherwise.
  std::optional<Reply> refuse_drive_call(const RecordedRequest& r, const std::string& action) {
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

  Reply share_page(const RecordedRequest& r, const std::string& parent, Json extra);
  Reply foreign_share(const RecordedRequest& r, bool detail);
  Reply restore(const Json& body);
  Reply answer(const RecordedRequest& r);
  // A file's bytes: what was stored for it, else `size` bytes of a fixed pattern.
  std::string content_of(const XunleiItem& item) const {
    if (const auto it = contents.find(item.id); it != contents.end()) return it->second;
    std::string bytes(number_of(item.size), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
  }

  // An upload's file creation: a hash the drive knows completes at once;
  // otherwise the file is there at once, pending with the announced size,
  // until its form post to /__upload/<id> gives its content.
  Reply create_file(const Json& body) {
    const std::string name = text_of(body, "name");
    const std::string parent = text_of(body, "parent_id");
    const std::string hash = text_of(body, "hash");
    if (name.empty()) return error(400, "invalid_argument", 3, "name is required");
    if (!folder_exists(parent)) return error(400, "file_not_found", 3, "parent folder not found");
    for (const auto& [known_id, known_hash] : hashes) {
      const XunleiItem* known = find(known_id);
      if (hash.empty() || known_hash != hash || !known || known->trashed || known->pending) continue;
      const std::string bytes = content_of(*known);
      const std::string id = add(parent, name, false, known->size);
      contents[id] = bytes;
      hashes[id] = hash;
      Json file = file_json(*find(id));
      file["phase"] = "PHASE_TYPE_COMPLETE";
      return json({{"upload_type", text_of(body, "upload_type")}, {"file", file}});
    }
    const std::string id = add(parent, name, false, text_of(body, "size"));
    XunleiItem* item = find(id);
    item->pending = true;
    hashes[id] = hash;
    const Json file = file_json(*item);
    if (!options.resumable_endpoint.empty() && text_of(body, "upload_type") == "UPLOAD_TYPE_RESUMABLE") {
      const Json params = {{"access_key_id", "AKID-test"}, {"access_key_secret", "secret-test"},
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
  ScriptedResponse form_post(const RecordedRequest& r, const std::string& id) {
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
        item->pending = false;
        return respond(204, {}, "");
      }
      start = end;
    }
    return respond(400, {}, "no file part");
  }

  // A file's download link: HEAD gives its size, GET its bytes or one range of them.
  ScriptedResponse download(const RecordedRequest& r, const std::string& id) const {
    const auto it = std::find_if(items.begin(), items.end(), [&](const XunleiItem& i) { return i.id == id; });
    if (it == items.end() || it->folder || it->pending) return respond(404, {}, "not found");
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

  Reply account(const RecordedRequest& r, const Json& body);
  Reply token(const Json& body);
  Reply drive(const RecordedRequest& r, const Json& body, const std::vector<std::string>& segments);
  Reply listing(const RecordedRequest& r);
  Reply search(const RecordedRequest& r);
};

}  // namespace lumdra::fakes
