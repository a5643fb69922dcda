// A loopback fake of the Xunlei services, every role on one port (the paths
// do not overlap): the account host (risk report, device codes, tokens,
// authorization, user info, captcha tokens), the drive API (a folder tree
// with trash, copies, moves, renames, shares), the search gateway and the
// chat API. It keeps its sign-ins, tokens and captcha tokens, refuses drive
// calls without a live access token or a captcha token issued for the
// call's action, and records every request as received.
//
// Files have bytes: what an upload or a control call stored, else a fixed
// pattern of their size, served at their download links (HEAD, ranges).
// An upload's file creation completes at once for a hash the drive knows,
// else answers a form whose post (to /__upload/<id>) stores the file, or
// resumable parameters for an object store (`resumable_endpoint`).
//
// Control paths for out-of-process callers (lumdra-fake xunlei): GET
// /__fake/requests answers the recorded requests as JSON (a body that is
// not UTF-8 text also as "body_base64", "body" then holding it with
// U+FFFD in place of the invalid bytes); POST
// /__fake/queue?path=P[&status=S] queues the request body as the next
// answer to P (status 200 unless S);
// POST /__fake/chat sets up the chat API (fakes/xunlei_chat.hpp); POST
// /__fake/tokens issues a signed-in account's tokens; POST
// /__fake/repeat-page-token?token=T sets `repeated_page_token` (empty: off);
// POST /__fake/later-pages?kind=K sets `later_pages` (empty: off).
// POST /__fake/seed-share {share_id, pass_code, files, items, folder} adds
// someone else's share of those files (and of `items`, nested entries
// {name, size, children}), a folder of the user's drive and live tokens
// ({root_id, folder_id, access_token, refresh_token}); GET
// /__fake/children?parent=ID answers the names in a folder.
// POST /__fake/hold?path=P[&body=S][&after=N] holds the answers to later
// requests to P (whose body contains S) after N more have passed: each is
// worked as usual, its answer sent only once POST /__fake/release?path=P
// (or the fake stops); GET /__fake/held answers {path: answers held now}.
// POST /__fake/folder?parent=P&name=N and /__fake/file?parent=P&name=N (the
// body is the content) add items and answer {id}; GET /__fake/tree lists the
// live items (a file with its "phase"), GET /__fake/content?id=I answers a file's bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "fakes/recorded_request.hpp"

namespace lumdra::fakes {

struct XunleiFakeOptions {
  int pending_polls = 1;     // token polls per device code answered "authorization_pending"
  std::string user_id = "xl-user-1";
  std::string name = "fake-xunlei-user";
  std::size_t page_size = 0;         // listing items per page; 0 = the request's limit
  std::size_t search_page_size = 0;  // search items per page; 0 = the request's limit
  std::string mobile_secret;         // expected mobile client_secret; "" accepts any
  std::size_t share_page_size = 0;   // share entries per page; 0 = the request's limit
  bool restore_running = false;      // restores answer "RESTORE_RUNNING" and place nothing until finish_restores
  // Non-empty: every page of a folder listing, a search or a share folder
  // answers this next_page_token, and a request carrying it gets the first
  // page again (a token that is no offset reads as 0).
  std::string repeated_page_token;
  // A folder listing's later pages (a request carrying a page token):
  // "empty" answers no files and a fresh next token each time, "fail"
  // answers 500; "" answers them as they are.
  std::string later_pages;
  // Non-empty: a file creation asking for UPLOAD_TYPE_RESUMABLE of content
  // the drive does not know answers resumable parameters for the object
  // store at this endpoint (bucket "bkt", key "up/<file id>", the object
  // store fake's default access key); the file stays pending.
  std::string resumable_endpoint;
};

struct XunleiItem {
  std::string id;
  std::string name;
  bool folder = false;
  std::string parent_id;  // "" = the root
  std::string size = "0";
  std::string modified_time;
  bool trashed = false;
  // An upload's file from its creation until its content arrives: listed
  // with the announced size and phase PHASE_TYPE_PENDING, no content link.
  bool pending = false;
};

struct XunleiShare {
  std::string share_id;
  std::string title;
  std::string share_url;
  std::string pass_code;
  std::vector<std::string> file_ids;
  std::string expiration_days;
  std::string restore_limit;
};

class XunleiFake {
 public:
  explicit XunleiFake(XunleiFakeOptions options = {});
  ~XunleiFake();
  XunleiFake(const XunleiFake&) = delete;
  XunleiFake& operator=(const XunleiFake&) = delete;

  int port() const;
  std::string address() const;  // "http://127.0.0.1:<port>"
  // {"roles": {...}}: every Xunlei role pointed here.
  Json endpoints() const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;  // path as sent, without query

  // The next answer to `path` (as sent, without query) is exactly this.
  void queue(std::string path, std::string body, int status = 200);
  // The next request to `path` that would take a queued answer gets the
  // model's instead (so a later page can be the queued one).
  void pass(std::string path);
  // Requests to `path` get no response (redirected to a closed port).
  void fail(std::string path);
  // Every device code issued so far answers "expired_token" from now on.
  void expire_device_codes();

  // The tree.
  std::string add_folder(const std::string& parent_id, const std::string& name);
  std::string add_file(const std::string& parent_id, const std::string& name, std::string size = "1024");
  std::optional<XunleiItem> item(const std::string& id) const;
  std::vector<XunleiItem> children(const std::string& parent_id) const;  // not trashed, in creation order
  std::vector<XunleiShare> shares() const;

  // Someone else's share: its top level is the content of the returned
  // folder, which lies outside the user's drive (add items under it).
  // A non-empty pass code must be given, or the pass-code token the share
  // information hands out.
  std::string add_foreign_share(const std::string& share_id, const std::string& pass_code = "");
  // Places the copies of restores answered "RESTORE_RUNNING".
  void finish_restores();
  // After `count` more restores every restore is refused (-1: never).
  void refuse_restores_after(int count);

  // A signed-in account without going through the sign-in: a live access
  // token (its payload's sub is the user id) and its refresh token.
  std::pair<std::string, std::string> issue_tokens();
  // The device sign a risk report would issue.
  static std::string device_sign();

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumdra::fakes
