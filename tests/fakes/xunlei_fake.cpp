/*
 * Runs a loopback HTTP server whose answers come from an in-memory model of a drive, its accounts
 * and a chat service. One handler takes every request under a single mutex. Control paths are
 * served first and leave no record; anything else is recorded, then goes to downloads and upload
 * posts, to the failing paths, to a queued reply, and at last to the model through answer(). The
 * public methods lock the same mutex, so a test can change or read the state while the server
 * runs. A held answer waits on a condition variable, which stop() must wake before it stops the
 * server.
 */
#include "fakes/xunlei_fake.hpp"
#include "fakes/xunlei_fake_state.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "fakes/raw_http_server.hpp"
#include "fakes/served_fakes.hpp"
#include "fakes/xunlei_chat.hpp"

namespace lumdra::fakes {
namespace {

// Only percent escapes are decoded: the false argument leaves a plus sign as it is.
std::string decode(std::string_view text) { return httplib::detail::decode_url(std::string(text), false); }

}  // namespace

// Builds the model's reply by choosing a branch on the path as sent, still percent-encoded. The
// handler calls it with the mutex held, so it and the functions it calls use the shared state
// without locking.
Reply XunleiFake::Impl::answer(const RecordedRequest& r) {
  // With exceptions off, a body that is not JSON gives a discarded value instead of a throw, so
  // the branches below must check its type before they use it.
  const Json body = Json::parse(r.body, nullptr, false);
  std::vector<std::string> segments;
  {
    // Skips the leading slash, so the path must not be empty. The split comes before the decoding
    // so that an encoded slash stays inside its segment: "/drive/v1/files/a%2Fb" gives "drive",
    // "v1", "files" and "a/b".
    std::string_view rest = std::string_view(r.path).substr(1);
    while (true) {
      const auto slash = rest.find('/');
      segments.push_back(decode(rest.substr(0, slash)));
      // The last segment has been pushed by now, since substr with npos takes the whole rest. A
      // path that ends in a slash therefore yields an empty last segment.
      if (slash == std::string_view::npos) break;
      rest = rest.substr(slash + 1);
    }
  }
  if (r.path.starts_with("/drive/")) return drive(r, body, segments);
  if (r.path == "/xlppc.searcher.api/drive_file_search") {
    // The action is built with a fixed "get:" whatever the request's method, so the captcha token
    // must have been issued for "get:/xlppc.searcher.api/drive_file_search".
    if (auto refused = refuse_drive_call(r, "get:" + r.path)) return *refused;
    return search(r);
  }
  if (r.path.starts_with("/chitchat/")) {
    // A chat action is the lower-case method, a colon and the full path: POST to "/chitchat/x"
    // needs a captcha token issued for "post:/chitchat/x".
    const std::string action =
        [&] {
          std::string m = r.method;
          // The cast to unsigned char is needed because tolower is undefined for negative char
          // values.
          for (char& c : m) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          return m;
        }() +
        ":" + r.path;
    if (auto refused = refuse_drive_call(r, action)) return *refused;
    const std::string* user = r.header("User-Id");
    // The prefix "/chitchat/" is 10 characters long, so the chat model sees "/chitchat/a/b" as
    // "a/b". A body that is no JSON object reaches it as an empty object, which spares it the type
    // check.
    if (auto reply = chat.answer(r.method, r.path.substr(10), r.query, body.is_object() ? body : Json::object(), user ? *user : "")) {
      return Reply{reply->first, reply->second};
    }
    // A call the chat model gives no reply to is echoed, so a caller can check what arrived. The
    // query is the raw text after the question mark, not decoded.
    return json({{"result", "ok"},
                 {"method", r.method},
                 {"path", r.path},
                 {"query", r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1)},
                 {"user_id", user ? *user : ""},
                 {"body", r.method == "POST" ? body : Json()}});
  }
  return account(r, body);
}

// Stores the options before the server starts, because requests may arrive as soon as it does. The
// handler captures the Impl pointer, which stays the same for the life of this object.
XunleiFake::XunleiFake(XunleiFakeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  auto handle = [impl = impl_.get()](const RecordedRequest& raw) -> ScriptedResponse {
    RecordedRequest seen = raw;
    seen.raw.clear();  // the body is kept once
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
    // A unique_lock rather than a lock_guard, because the wait for a held answer further down has
    // to give the mutex up for a while.
    std::unique_lock lock(impl->mutex);
    // This and the other control paths return before the request is recorded, so they never show
    // up in the list they help to inspect.
    if (seen.path == "/__fake/requests") {
      Json all = Json::array();
      for (const auto& r : impl->seen) {
        Json headers = Json::array();
        for (const auto& [name, value] : r.headers) headers.push_back({name, value});
        const std::string* host = r.header("Host");
        const std::string host_name = host ? host->substr(0, host->find(':')) : "";
        Json entry = {{"host", host_name}, {"method", r.method}, {"target", r.target}, {"headers", headers}};
        // A body that is not UTF-8 text (an uploaded file) goes as Base64.
        if (utf8::is_valid(r.body)) {
          entry["body"] = r.body;
        } else {
          entry["body"] = utf8::to_lossy(r.body);
          entry["body_base64"] = base64::encode(r.body);
        }
        all.push_back(std::move(entry));
      }
      return respond(200, json_type, dump_sorted(all));
    }
    if (seen.path == "/__fake/chat") return respond(200, json_type, dump_sorted(impl->chat.control(Json::parse(raw.body, nullptr, false))));
    if (seen.path == "/__fake/tokens") {
      const auto [access, refresh] = impl->tokens();
      return respond(200, json_type, dump_sorted({{"access_token", access}, {"refresh_token", refresh}, {"user_id", impl->options.user_id}}));
    }
    if (seen.path == "/__fake/seed-share") {
      // {"share_id", "pass_code", "files": [names], "folder": name}: someone
      // else's share holding the files, a folder of the user's drive and a
      // signed-in account, for out-of-process callers.
      const Json seed = Json::parse(raw.body, nullptr, false);
      if (!seed.is_object()) return respond(400, json_type, R"({"error":"bad seed"})");
      const std::string share_id = seed.value("share_id", std::string("SEED"));
      // The parent id "__foreign__" marks a share's root as lying outside the user's drive;
      // /__fake/tree leaves out items with that parent.
      const std::string root = impl->add("__foreign__", share_id, true, "0");
      impl->foreign[share_id] = Impl::Foreign{seed.value("pass_code", std::string()), root};
      for (const auto& name : seed.value("files", Json::array())) impl->add(root, name.get<std::string>(), false, "1024");
      impl->add_items(root, seed.value("items", Json::array()));
      const std::string folder = impl->add("", seed.value("folder", std::string("sync")), true, "0");
      const auto [access, refresh] = impl->tokens();
      const Json answer = {{"root_id", root}, {"folder_id", folder}, {"access_token", access}, {"refresh_token", refresh}};
      return respond(200, json_type, dump_sorted(answer));
    }
    if (seen.path == "/__fake/children") {
      Json names = Json::array();
      for (const auto& item : impl->items) {
        if (item.parent_id == seen.param("parent") && !item.trashed) names.push_back(item.name);
      }
      return respond(200, json_type, dump_sorted(names));
    }
    if (seen.path == "/__fake/repeat-page-token") {
      // The options are live state: the model reads them again for each request, so this takes
      // effect from the next one.
      impl->options.repeated_page_token = seen.param("token");
      return respond(200, json_type, "{}");
    }
    if (seen.path == "/__fake/hold" && seen.method == "POST") {
      const std::string after = seen.param("after");
      // A second hold on the same path replaces the first, including its body text and its count.
      impl->holds[seen.param("path")] = Impl::Hold{seen.param("body"), static_cast<int>(number_of(after))};
      return respond(200, json_type, "{}");
    }
    if (seen.path == "/__fake/release" && seen.method == "POST") {
      // The hold is erased before the wake-up, since a waiter looks for its path again and would
      // otherwise go back to sleep. Waiters on all paths share one condition variable, hence
      // notify_all.
      impl->holds.erase(seen.param("path"));
      impl->released.notify_all();
      return respond(200, json_type, "{}");
    }
    if (seen.path == "/__fake/held") {
      Json counts = Json::object();
      // A path stays in the map after its answers have gone out, so it can be listed with a count
      // of 0.
      for (const auto& [path, count] : impl->held) counts[path] = count;
      return respond(200, json_type, dump_sorted(counts));
    }
    if (seen.path == "/__fake/later-pages") {
      impl->options.later_pages = seen.param("kind");
      return respond(200, json_type, "{}");
    }
    if (seen.path == "/__fake/queue") {
      const std::string status = seen.param("status");
      // Replies to one path are kept in order, first in, first out. A status that is not a number
      // becomes 0 through atoi; only a missing or empty one becomes 200.
      impl->queued[seen.param("path")].push_back(Reply{status.empty() ? 200 : std::atoi(status.c_str()), raw.body});
      return respond(200, json_type, "{}");
    }
    if ((seen.path == "/__fake/folder" || seen.path == "/__fake/file") && seen.method == "POST") {
      const bool folder = seen.path == "/__fake/folder";
      // A file's size is the length of the posted body, written as text: 5 bytes give "5". A
      // folder has "0".
      const std::string id =
          impl->add(seen.param("parent"), seen.param("name"), folder, std::to_string(folder ? 0 : raw.body.size()));
      if (!folder) impl->contents[id] = raw.body;
      return respond(200, json_type, dump_sorted({{"id", id}}));
    }
    if (seen.path == "/__fake/tree") {
      Json all = Json::array();
      for (const auto& item : impl->items) {
        if (item.trashed || item.parent_id == "__foreign__") continue;
        Json entry = {{"id", item.id}, {"name", item.name}, {"parent_id", item.parent_id}, {"folder", item.folder},
                      {"size", item.size}};
        if (!item.folder) entry["phase"] = item.pending ? "PHASE_TYPE_PENDING" : "PHASE_TYPE_COMPLETE";
        all.push_back(std::move(entry));
      }
      return respond(200, json_type, dump_sorted(all));
    }
    if (seen.path == "/__fake/content") {
      const XunleiItem* item = impl->find(seen.param("id"));
      if (!item) return respond(404, {}, "not found");
      return respond(200, {{"Content-Type", "application/octet-stream"}}, impl->content_of(*item));
    }
    // Recorded before any failure or hold is applied, so a test can see a request that fails or is
    // still waiting for its answer.
    impl->seen.push_back(seen);
    // Both prefixes, "/download/" and "/__upload/", are 10 characters long; what follows is
    // decoded and passed on. These two kinds of request return here, so failures, holds and queued
    // replies do not apply to them.
    if (seen.path.starts_with("/download/")) return impl->download(seen, decode(seen.path.substr(10)));
    if (seen.path.starts_with("/__upload/") && seen.method == "POST") {
      return impl->form_post(seen, decode(seen.path.substr(10)));
    }
    // Checked before holds and queued replies, so a request to a failing path does not use up
    // either.
    if (impl->failing.contains(seen.path)) return respond(302, {{"Location", "http://127.0.0.1:1/unreachable"}}, "");
    // Decided before the reply is chosen, so a hold covers queued replies as well as the model's.
    const bool hold = impl->holds_answer(seen);
    Reply reply;
    // Looking the path up creates an empty queue on first use. A from_model entry at the front is
    // no reply but a turn given to the model: after pass() and then queue(), the first request
    // gets the model's answer and the second the queued one.
    if (auto& q = impl->queued[seen.path]; !q.empty() && !q.front().from_model) {
      reply = std::move(q.front());
      q.pop_front();
    } else {
      // A queue that is not empty here has a from_model entry at its front, which this request
      // uses up.
      if (!q.empty()) q.pop_front();
      reply = impl->answer(seen);
    }
    if (hold) {
      // Worked now, answered once released: the drive did it, the caller does not know yet.
      ++impl->held[seen.path];
      // The wait releases the mutex, so the release call and other requests can get through
      // meanwhile. The condition is checked again after each wake-up, because a release of another
      // path wakes this waiter too.
      impl->released.wait(lock, [&] { return impl->stopping || !impl->holds.contains(seen.path); });
      --impl->held[seen.path];
    }
    return respond(reply.status, json_type, reply.body);
  };
  // The server answers one request per connection; saying so keeps a client
  // from sending its next request on a socket the server is closing.
  impl_->server = std::make_unique<RawHttpServer>([handle](const RecordedRequest& request) {
    ScriptedResponse response = handle(request);
    response.head += "Connection: close\r\n";
    return response;
  });
  // Copied into the state because the model puts the port into the links it hands out, such as
  // device verification and share addresses.
  impl_->port = impl_->server->port();
  if (impl_->port <= 0) throw std::runtime_error("xunlei fake: cannot bind a loopback port");
}

XunleiFake::~XunleiFake() { stop(); }

// Lets held answers go before stopping the server, so that no handler is left in its wait. The
// destructor calls it too, so it runs twice after an explicit stop.
void XunleiFake::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex: otherwise a handler could test the flag, miss the change and then sleep
    // through the wake-up.
    impl_->stopping = true;
  }
  impl_->released.notify_all();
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

// Returns a copy, so the caller can walk through it while more requests come in.
std::vector<RecordedRequest> XunleiFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

std::vector<RecordedRequest> XunleiFake::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  // Takes no lock of its own, since requests() does. The loop runs over that call's copy, so
  // moving entries out leaves the record intact.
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
  // Only the from_model flag counts here; the status and the empty body are never sent.
  impl_->queued[std::move(path)].push_back(Reply{200, "", true});
}

void XunleiFake::fail(std::string path) {
  std::lock_guard lock(impl_->mutex);
  impl_->failing.insert(std::move(path));
}

void XunleiFake::expire_device_codes() {
  std::lock_guard lock(impl_->mutex);
  // Marks the sessions that exist now; a device code issued later starts unexpired.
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
  // Hands out a copy, because a pointer into the tree would be used after the lock is gone.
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
  // Adding the same share id again replaces its pass code and root; the earlier root folder stays
  // among the items.
  impl_->foreign[share_id] = Impl::Foreign{pass_code, root};
  return root;
}

void XunleiFake::finish_restores() {
  std::lock_guard lock(impl_->mutex);
  // Each entry pairs a source item with its target folder. The list is cleared afterwards so that
  // a second call does not place the same copies again.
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

// A constant, and the same value the /risk answer gives, so a test can compare it with what a
// client stored.
std::string XunleiFake::device_sign() { return "wdi10.0123456789abcdef0123456789abcdefxlfake"; }

namespace {

// What `lumdra-fake xunlei` starts.
const bool xunlei_served =
    register_served_fake({"xunlei", TlsUse::never, [](const TlsFiles*) { return serve_fake(std::make_shared<XunleiFake>()); }});

}  // namespace

}  // namespace lumdra::fakes
