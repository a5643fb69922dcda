/*
 * Reads the entries of a Xunlei share and restores them into a folder of the user's drive. A save
 * runs in a fixed order: the share id is cut from the link, the first top-level page yields the
 * pass code token, that token opens the later pages, the sub-folders and the restore request, and
 * the ids found go into one restore. Share listings run through share_page and remaining_pages,
 * while drive folders have their own loop; both use ListingPages to drop repeated entries and
 * notice repeated page tokens. Listings that feed a save fail when incomplete, whereas share_list
 * returns what it has with a note.
 */
#include "drives/xunlei/xunlei_share_saving.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/json_arrays.hpp"
#include "base/url.hpp"
#include "drives/xunlei/xunlei_shares.hpp"

namespace lumdra::drives::xunlei {
namespace {

constexpr std::string_view kSharePath = "/drive/v1/share";
// Already percent-encoded JSON, {"trashed":{"eq":false}}, so it goes into the URL as it stands;
// running it through percent_encode would encode the "%" signs a second time.
constexpr std::string_view kNotTrashed = "%7B%22trashed%22%3A%7B%22eq%22%3Afalse%7D%7D";
// Counts the first page too, so a share folder is read up to 200 * 100 = 20,000 entries. The page
// size is the "limit=100" written in share_page; change the two together.
constexpr int kMaxSharePages = 200;   // of 100 entries
// At "limit=200" in drive_folder_files this allows 500 * 200 = 100,000 entries before the listing
// fails.
constexpr int kMaxFolderPages = 500;  // of 200 entries
constexpr std::string_view kRepeatedTokenCause = "服务重复返回分页标记，列表已截断";

// An absent message becomes JSON null, so the key is present in the record either way.
Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// Fails only when sending or parsing fails. The HTTP status is not looked at here, so a refusal
// with a JSON body comes back as a normal reply and the caller has to judge it by its members.
Result<Json> send_for_json(const DriveAuth& auth, http::Request request, std::string_view label) {
  auto response = send(auth.env, std::move(request), label);
  if (!response.ok()) return std::move(response).take_error();
  return parse_json(response->body, label);
}

// The file objects of a reply that the listing has not kept yet, appended.
void append_files(std::vector<Json>& out, const Json& reply, ListingPages& paging) {
  // A reply without a "files" array adds nothing and raises no error; callers that must tell this
  // from an empty folder check files_of first.
  if (!reply.is_object()) return;
  const auto it = reply.find("files");
  if (it == reply.end() || !it->is_array()) return;
  for (const auto& file : *it) {
    // `paging` is the same object for all pages of one walk, which is how an entry that shifts
    // from one page to the next while reading is still kept once.
    if (paging.first_sight(json_string_field(file, "id"))) out.push_back(file);
  }
}

// The pointer refers into `reply` and is valid only as long as that object lives; null means there
// is no "files" array, while an empty array gives a non-null pointer.
const Json* files_of(const Json& reply);

// One page of a share folder: the top level (empty `parent_id`) or a sub-folder.
// With `status`, the reply's HTTP status is written there.
Result<Json> share_page(const DriveAuth& auth, const std::string& share_id, const std::string& pass_code,
                              const std::string& pass_code_token, const std::string& parent_id,
                              const std::string& page_token, std::string_view label, int* status = nullptr) {
  std::string url;
  std::string action;
  // The two levels use different endpoints. The top level sends the pass code along with the
  // token, which may still be empty on the first request; a sub-folder sends only the token, so
  // the top level has to be read first to obtain one.
  if (parent_id.empty()) {
    action = "get:/drive/v1/share";
    url = drive_api_host() + std::string(kSharePath) + "?share_id=" + percent_encode(share_id) +
          "&pass_code=" + percent_encode(pass_code) + "&limit=100&pass_code_token=" + percent_encode(pass_code_token) +
          "&page_token=" + percent_encode(page_token) + "&scene=NORMAL&order=DEFAULT_ORDER";
  } else {
    action = "get:/drive/v1/share/detail";
    url = drive_api_host() + std::string(kSharePath) + "/detail?share_id=" + percent_encode(share_id) +
          "&parent_id=" + percent_encode(parent_id) + "&pass_code_token=" + percent_encode(pass_code_token) +
          "&limit=100&keyword=&page_token=" + percent_encode(page_token) + "&scene=NORMAL&order=DEFAULT_ORDER";
  }
  // The captcha is requested for the action naming this very method and path, so `action` and
  // `url` must change together. It is fetched anew for each page.
  auto captcha = drive_captcha(auth, action);
  if (!captcha.ok()) return std::move(captcha).take_error();
  auto response = send(auth.env, drive_request(auth, "GET", url, *captcha, ContentType::none), label);
  if (!response.ok()) return std::move(response).take_error();
  // Written before parsing, so the caller has the status even if the body is not JSON. It stays
  // untouched when the captcha step or the transport fails.
  if (status) *status = response->status;
  return parse_json(response->body, label);
}

// A first page that is the service refusing (an error status or an `error`
// member) rather than the share answering without entries.
bool service_refused(int status, const Json& reply) {
  // An entry list outweighs status and `error`: a reply that carries one counts as an answer. A
  // status 200 reply with neither a list nor an `error` member is no refusal either, just a share
  // without entries.
  if (files_of(reply)) return false;
  return status >= 400 || (reply.is_object() && reply.contains("error"));
}

const Json* files_of(const Json& reply) {
  if (!reply.is_object()) return nullptr;
  const auto it = reply.find("files");
  return it != reply.end() && it->is_array() ? &*it : nullptr;
}

// The entries of a share folder's pages, each once: `cut` when pages
// remained after the last one read, `repeated` when the service handed out
// a page token twice (the walk ended there).
struct SharePages {
  // Filled in listing order. With `cut` or `repeated` set these are the entries read up to that
  // point, and it is up to the caller whether a partial list is acceptable.
  std::vector<Json> files;
  bool cut = false;
  bool repeated = false;
};

// Follows next_page_token after `first` until the service has no more. A
// later page that answers without an entry list fails the walk: its
// entries would be missing silently.
Result<SharePages> remaining_pages(const DriveAuth& auth, const Json& first, const std::string& share_id,
                                   const std::string& pass_code, const std::string& pass_code_token,
                                   const std::string& parent_id, std::string_view label) {
  SharePages pages;
  ListingPages paging;
  append_files(pages.files, first, paging);
  // `first` was fetched by the caller and is page 1, so the loop starts with one page already
  // read.
  bool more = paging.advance(json_string_field(first, "next_page_token"));
  for (int read = 1; more; ++read) {
    // Reached only while another page is waiting: a share of exactly 200 pages ends through `more`
    // and is not marked as cut.
    if (read == kMaxSharePages) {
      pages.cut = true;
      break;
    }
    auto page = share_page(auth, share_id, pass_code, pass_code_token, parent_id, paging.token(), label);
    if (!page.ok()) return std::move(page).take_error();
    if (!files_of(*page)) {
      // `read` counts the pages finished before this one, so with read == 1 the page that failed
      // is the second and the text says 2.
      return fail(std::string(label) + "第 " + std::to_string(read + 1) + " 页读取失败: " +
                  excerpt(*page, kDriveExcerptChars));
    }
    append_files(pages.files, *page, paging);
    more = paging.advance(json_string_field(*page, "next_page_token"));
  }
  pages.repeated = paging.repeated();
  return pages;
}

// Why a walk that needs every entry of a share folder stopped short, if it did.
std::optional<std::string> incomplete(const SharePages& pages, std::string_view label) {
  if (pages.cut) return std::string(label) + "读取失败: " + std::to_string(kMaxSharePages) + " 页后仍有条目未读完";
  if (pages.repeated) return std::string(label) + "读取失败: " + std::string(kRepeatedTokenCause);
  return std::nullopt;
}

// The length of the Unicode white space character starting `text`, else 0.
std::size_t space_at_front(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii::is_space(text[0]) || text[0] == '\x1c' || text[0] == '\x1d' || text[0] == '\x1e' || text[0] == '\x1f') {
    return 1;
  }
  static constexpr std::string_view kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
                                               "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                               "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f",
                                               "\u3000"};
  for (const auto space : kWide) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim_unicode(std::string_view text) {
  while (const std::size_t n = space_at_front(text)) text.remove_prefix(n);
  // UTF-8 cannot be read backwards directly, so suffixes of 1, 2 and 3 bytes are tried, 3 being
  // the longest space. The match must fill the whole suffix: for "x a" the suffix " a" starts with
  // a 1-byte space but is 2 bytes long, so nothing is cut. A trailing U+3000 matches at n == 3,
  // and the search then starts over.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
      if (space_at_front(text.substr(text.size() - n)) == n) {
        text.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace

std::string share_id_from_url(std::string_view url) {
  const auto at = url.find("/s/");
  if (at == std::string_view::npos) return std::string(trim_unicode(url));
  // Skips the three characters of "/s/": "/s/AB12?pwd=9" gives "AB12". Without a delimiter the
  // rest of the text is taken, and a link ending in "/s/" gives an empty id.
  const std::string_view rest = url.substr(at + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

std::string effective_pass_code(const std::string& pass_code, std::string_view url) {
  return pass_code.empty() ? pass_code_from_url(url) : pass_code;
}

Result<ShareInfo> request_share_info(const DriveAuth& auth, const std::string& share_id,
                                     const std::string& pass_code) {
  int status = 0;
  // No token exists yet, hence the empty one; this reply supplies the token that the later pages
  // and the restore need.
  auto first = share_page(auth, share_id, pass_code, "", "", "", "share-info ", &status);
  if (!first.ok()) return std::move(first).take_error();
  // The service's own words, as for a later page; never "the share is empty".
  if (service_refused(status, *first)) return fail("share-info 读取失败: " + excerpt(*first, kDriveExcerptChars));
  ShareInfo info;
  info.pass_code_token = json_string_field(*first, "pass_code_token");
  auto pages = remaining_pages(auth, *first, share_id, pass_code, info.pass_code_token, "", "share-info ");
  if (!pages.ok()) return std::move(pages).take_error();
  if (auto cause = incomplete(*pages, "share-info ")) return fail(std::move(*cause));
  info.files = std::move(pages->files);
  info.share_status = json_string_field(*first, "share_status");
  // Filled in whether or not the share is healthy, so it means something only when `files` turns
  // out empty.
  info.error_text = share_error_text(*first);
  return info;
}

Result<std::vector<Json>> share_folder_files(const DriveAuth& auth, const std::string& share_id,
                                                   const std::string& pass_code, const std::string& pass_code_token,
                                                   const std::string& parent_id) {
  auto first = share_page(auth, share_id, pass_code, pass_code_token, parent_id, "", "share-list ");
  if (!first.ok()) return std::move(first).take_error();
  // Stricter than the top level in request_share_info: a folder reply without an entry list fails
  // whatever its status, so a caller never takes it for an empty folder.
  if (!files_of(*first)) return fail("share-list 读取失败: " + excerpt(*first, kDriveExcerptChars));
  auto pages = remaining_pages(auth, *first, share_id, pass_code, pass_code_token, parent_id, "share-list ");
  if (!pages.ok()) return std::move(pages).take_error();
  if (auto cause = incomplete(*pages, "share-list ")) return fail(std::move(*cause));
  return std::move(pages->files);
}

// `parent_id` is the destination folder in the user's drive here, not a share folder as in the
// listing functions. An ok result only means that JSON came back; pass it to restore_accepted
// before counting anything as saved.
Result<Json> restore_share_files(const DriveAuth& auth, const std::string& parent_id,
                                       const std::string& share_id, const std::string& pass_code_token,
                                       const std::vector<std::string>& file_ids) {
  auto captcha = drive_captcha(auth, "post:/drive/v1/share/restore");
  if (!captcha.ok()) return std::move(captcha).take_error();
  const Json body = {{"ancestor_ids", Json::array()},
                           {"file_ids", json_string_array(file_ids)},
                           {"parent_id", parent_id},
                           {"pass_code_token", pass_code_token},
                           {"share_id", share_id},
                           {"specify_parent_id", true}};
  return send_for_json(auth,
                       drive_request(auth, "POST", drive_api_host() + std::string(kSharePath) + "/restore", *captcha,
                                     ContentType::leading, body),
                       "restore ");
}

bool restore_accepted(const Json& reply) {
  // RESTORE_RUNNING is accepted as well, so the entries may not be in the drive yet when this
  // returns true.
  const std::string status = json_string_field(reply, "restore_status");
  if (status == "RESTORE_RUNNING" || status == "RESTORE_COMPLETE") return true;
  return json_string_field(reply, "share_status") == "OK";
}

std::string share_error_text(const Json& reply) {
  std::string text = json_string_field(reply, "share_status_text");
  return text.empty() ? "分享为空 / 提取码错误 / 已失效" : text;
}

std::vector<std::string> entry_ids(const std::vector<Json>& files) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& file : files) {
    std::string id = json_string_field(file, "id");
    // insert copies the id into `seen` before the move hands it to `ids`; its `.second` is false
    // for an id met before, so ["a", "", "b", "a"] becomes ["a", "b"].
    if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
  }
  return ids;
}

Result<std::vector<Json>> drive_folder_files(const DriveAuth& auth, const std::string& parent_id) {
  // One captcha serves all pages of this listing, unlike share_page, which asks for one per page.
  auto captcha = drive_captcha(auth, "get:/drive/v1/files");
  if (!captcha.ok()) return std::move(captcha).take_error();
  std::vector<Json> files;
  ListingPages paging;
  for (int read = 0;; ++read) {
    // A complete listing has already left the loop through the break, so arriving here with 500
    // pages read means entries remain.
    if (read == kMaxFolderPages) {
      return fail("列表失败: " + std::to_string(kMaxFolderPages) + " 页后仍有条目未列出");
    }
    const std::string url = drive_api_host() + "/drive/v1/files?parent_id=" + percent_encode(parent_id) +
                            "&limit=200&page_token=" + percent_encode(paging.token()) + "&filters=" + std::string(kNotTrashed);
    auto reply = send_for_json(auth, drive_request(auth, "GET", url, *captcha, ContentType::none), "list ");
    if (!reply.ok()) return std::move(reply).take_error();
    // An error reply is no empty folder: callers decide by what it holds.
    if (!files_of(*reply)) return fail("列表失败: " + excerpt(*reply, kDriveExcerptChars));
    append_files(files, *reply, paging);
    if (!paging.advance(json_string_field(*reply, "next_page_token"))) break;
  }
  // Names missing from a folder would be saved into it again.
  if (paging.repeated()) return fail("列表失败: " + std::string(kRepeatedTokenCause));
  return files;
}

void to_json(Json& j, const XunleiShareListResult& r) {
  Json files = Json::array();
  for (const auto& entry : r.files) files.push_back(entry);
  j = Json{{"success", r.success},
           {"message", text_or_null(r.message)},
           {"files", std::move(files)},
           {"pass_code_token", r.pass_code_token}};
}

void to_json(Json& j, const XunleiTransferResult& r) {
  j = Json{{"success", r.success},
           {"message", text_or_null(r.message)},
           {"restored_count", r.restored_count},
           {"restore_status", r.restore_status}};
}

Result<XunleiShareListResult> share_list(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                         const std::string& share_url, const std::string& pass_code,
                                         const std::string& parent_id, const std::string& pass_code_token) {
  XunleiShareListResult result;
  const std::string share_id = share_id_from_url(share_url);
  // Checked before any request is made. A bad link is an ordinary record with a message, not a
  // rejection.
  if (share_id.empty()) {
    result.message = std::string(kInvalidShareLink);
    return result;
  }
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  const std::string code = effective_pass_code(pass_code, share_url);
  auto reply = share_page(auth, share_id, code, pass_code_token, parent_id, "", "share-list ");
  if (!reply.ok()) return std::move(reply).take_error();
  const std::string token = json_string_field(*reply, "pass_code_token");
  // The token from the first reply is preferred; when that reply carries none, the one the caller
  // passed in keeps the later pages readable.
  auto pages = remaining_pages(auth, *reply, share_id, code, token.empty() ? pass_code_token : token, parent_id,
                               "share-list ");
  if (!pages.ok()) return std::move(pages).take_error();
  for (const auto& file : pages->files) {
    // Entries without an id are left out, and the counts in the messages below refer to this
    // filtered list.
    if (!json_string_field(file, "id").empty()) result.files.push_back(xunlei_entry_from_json(file));
  }
  // A partial list is still a success here because it is only shown to the user; the message says
  // that it stopped short.
  if (pages->repeated) {
    result.message = repeated_token_note("分享", result.files.size());
  } else if (pages->cut) {
    result.message = "分享列表已截断: 仅返回前 " + std::to_string(result.files.size()) + " 项";
  }
  result.pass_code_token = json_string_field(*reply, "pass_code_token");
  if (result.pass_code_token.empty()) result.pass_code_token = pass_code_token;
  result.success = true;
  return result;
}

Result<XunleiTransferResult> transfer(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                      const std::string& share_url, const std::string& pass_code,
                                      const std::string& parent_id) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  const std::string share_id = share_id_from_url(share_url);
  auto info = request_share_info(auth, share_id, effective_pass_code(pass_code, share_url));
  if (!info.ok()) return std::move(info).take_error();
  XunleiTransferResult result;
  const std::vector<std::string> ids = entry_ids(info->files);
  // Nothing to restore: the share's own status and text are handed back in place of a restore
  // result, with success left false.
  if (ids.empty()) {
    result.message = info->error_text;
    result.restore_status = info->share_status;
    return result;
  }
  auto restored = restore_share_files(auth, parent_id, share_id, info->pass_code_token, ids);
  if (!restored.ok()) return std::move(restored).take_error();
  result.restore_status = json_string_field(*restored, "restore_status");
  if (!restore_accepted(*restored)) {
    result.message = "转存失败: " + excerpt(*restored, kDriveExcerptChars);
    return result;
  }
  result.success = true;
  // The number of ids sent in the accepted request, each counted once; the service's reply is not
  // consulted for it. A folder counts as one, whatever it holds.
  result.restored_count = static_cast<std::uint32_t>(ids.size());
  return result;
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::XunleiShareListResult> xunlei_share_list(std::string accessToken, std::string deviceId,
                                                        std::string shareUrl, std::string passCode,
                                                        std::string parentId, std::string passCodeToken) {
  return xunlei::share_list(xunlei::drive_env(), std::move(accessToken), deviceId, shareUrl, passCode, parentId,
                            passCodeToken);
}

Result<xunlei::XunleiTransferResult> xunlei_transfer(std::string accessToken, std::string deviceId,
                                                     std::string shareUrl, std::string passCode, std::string parentId) {
  return xunlei::transfer(xunlei::drive_env(), std::move(accessToken), deviceId, shareUrl, passCode, parentId);
}

}  // namespace lumdra::drives
