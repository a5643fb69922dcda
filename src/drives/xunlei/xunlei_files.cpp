/*
 * Lists, searches, resolves and changes entries of the signed-in user's drive. Each operation
 * builds a DriveAuth, gets a captcha token for its method and path, sends the request with that
 * token and maps the reply. Failures come in two kinds: a captcha, transport or parsing failure is
 * the error of the Result, while a reply that lacks what was expected is an ordinary result with a
 * message and without success being set. The two listings share ListingPages for page tokens and
 * repeated entries, and the commands at the end run the operations with drive_env().
 */
#include "drives/xunlei/xunlei_files.hpp"

#include <nlohmann/json.hpp>

#include "base/json_arrays.hpp"
#include "base/url.hpp"
#include "drives/common/upload_support.hpp"
#include "drives/xunlei/xunlei_requests.hpp"

namespace lumdra::drives::xunlei {
namespace {

constexpr std::string_view kFilesPath = "/drive/v1/files";
// Already percent-encoded, so it joins the URL as it stands; percent_encode would encode its "%"
// signs a second time.
constexpr std::string_view kNotTrashed = "%7B%22trashed%22%3A%7B%22eq%22%3Afalse%7D%7D";
constexpr std::string_view kSearchPath = "/xlppc.searcher.api/drive_file_search";
// With 20 entries asked per page, a search stops at about 1000.
constexpr int kSearchPageCap = 50;
constexpr int kListPageCap = 1000;  // 100,000 entries

// An absent message becomes JSON null, so the key is present in both cases.
Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// A string gives its text, an integer its decimal text, anything else "".
std::string text_field(const Json& object, std::string_view name) {
  if (!object.is_object()) return "";
  const auto it = object.find(name);
  if (it == object.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  // Unsigned goes first because is_number_integer is also true for unsigned values; read as
  // signed, 18446744073709551615 would come out as "-1".
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return "";
}

// Sends a drive request and parses its reply whatever the status.
Result<Json> send_for_json(const DriveAuth& auth, http::Request request, std::string_view label) {
  auto response = send(auth.env, std::move(request), label);
  if (!response.ok()) return std::move(response).take_error();
  // An error status with a JSON body passes through here, so callers must judge the reply by its
  // fields.
  return parse_json(response->body, label);
}

// The entries of one page's files array that the listing has not kept yet, appended.
void append_entries(std::vector<XunleiFileEntry>& out, const Json& files, ListingPages& pages) {
  for (const auto& file : files) {
    XunleiFileEntry entry = xunlei_entry_from_json(file);
    // One ListingPages serves the whole listing, so an id met on page 1 and again on page 2 is
    // kept once. The id is looked at before the entry is moved.
    if (pages.first_sight(entry.id)) out.push_back(std::move(entry));
  }
}

// Null means that the reply is no listing, while an empty array is a valid page without entries.
// The pointer leads into `part`, which must outlive it.
const Json* files_array(const Json& part) {
  if (!part.is_object()) return nullptr;
  const auto it = part.find("files");
  return it != part.end() && it->is_array() ? &*it : nullptr;
}

// A status-tested operation: 2xx is success and the body is not read.
Result<XunleiOpResult> status_tested(const DriveAuth& auth, http::Request request, std::string_view label,
                                     std::string_view refusal, std::string id) {
  auto response = send(auth.env, std::move(request), label);
  if (!response.ok()) return std::move(response).take_error();
  XunleiOpResult result;
  // Set before the status is tested, so a refusal names the entry too.
  result.id = std::move(id);
  if (is_success(response->status)) {
    result.success = true;
    return result;
  }
  result.message = std::string(refusal) + excerpt_text(body_text(*response), kDriveExcerptChars);
  return result;
}

}  // namespace

void to_json(Json& j, const XunleiFileEntry& e) {
  j = Json{{"id", e.id},     {"name", e.name},
           {"is_dir", e.is_dir}, {"size", e.size},
           {"modified_time", e.modified_time}, {"phase", e.phase}};
}

void to_json(Json& j, const XunleiListResult& r) {
  // Starting from an array makes an empty listing "[]" and not null.
  Json files = Json::array();
  for (const auto& entry : r.files) files.push_back(entry);
  j = Json{{"success", r.success}, {"message", text_or_null(r.message)}, {"files", std::move(files)}};
}

void to_json(Json& j, const XunleiFileLinkResult& r) {
  j = Json{{"success", r.success},
           {"message", text_or_null(r.message)},
           {"url", r.url},
           {"name", r.name},
           {"size", r.size}};
}

void to_json(Json& j, const XunleiOpResult& r) {
  j = Json{{"success", r.success}, {"message", text_or_null(r.message)}, {"id", r.id}};
}

XunleiFileEntry xunlei_entry_from_json(const Json& file) {
  XunleiFileEntry entry;
  entry.id = json_string_field(file, "id");
  entry.name = json_string_field(file, "name");
  // Matches a part of the text: "drive#folder", the kind that mkdir sends, counts as a folder.
  entry.is_dir = json_string_field(file, "kind").find("folder") != std::string::npos;
  // Goes through text_field so that a size sent as a number is kept as decimal text.
  entry.size = text_field(file, "size");
  entry.modified_time = json_string_field(file, "modified_time");
  entry.phase = json_string_field(file, "phase");
  return entry;
}

// Walks the pages under one parent and collects them into a single result. One captcha token
// serves the whole walk, since its action names the path without the query.
Result<XunleiListResult> drive_list(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                    const std::string& parent_id) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto captcha = drive_captcha(auth, "get:/drive/v1/files");
  if (!captcha.ok()) return std::move(captcha).take_error();
  XunleiListResult result;
  ListingPages pages;
  for (int page = 0; page < kListPageCap; ++page) {
    const std::string url = drive_api_host() + std::string(kFilesPath) + "?parent_id=" + percent_encode(parent_id) +
                            "&limit=100&page_token=" + percent_encode(pages.token()) + "&filters=" +
                            std::string(kNotTrashed);
    auto reply = send_for_json(auth, drive_request(auth, "GET", url, *captcha, ContentType::none), "drive/files ");
    // An error on a later page gives up the entries gathered so far, whereas a reply without a
    // files array, below, returns them beside the message.
    if (!reply.ok()) return std::move(reply).take_error();
    const Json* files = files_array(*reply);
    if (!files) {
      result.message = "列表失败: " + excerpt(*reply, kDriveExcerptChars);
      return result;
    }
    append_entries(result.files, *files, pages);
    // The loop ends here when there is no further page to ask for, or at the page cap.
    if (!pages.advance(json_string_field(*reply, "next_page_token"))) break;
  }
  result.success = true;
  // Both notes go with success: the entries are usable, and the message says that the listing may
  // be incomplete. Repetition is tested first, because a token may be left over in that case too.
  if (pages.repeated()) {
    result.message = repeated_token_note("", result.files.size());
  } else if (!pages.token().empty()) {
    result.message = "列表已截断: 仅返回前 " + std::to_string(result.files.size()) + " 项";
  }
  return result;
}

Result<XunleiListResult> drive_search(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                      const std::string& keyword, const std::string& parent_id) {
  // Read before the token is moved into the DriveAuth on the next line.
  const std::string user_id = user_id_from_access_token(access_token);
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto captcha = drive_captcha(auth, "get:/xlppc.searcher.api/drive_file_search");
  if (!captcha.ok()) return std::move(captcha).take_error();
  XunleiListResult result;
  ListingPages pages;
  for (int page = 0; page < kSearchPageCap; ++page) {
    const std::string url = search_host() + std::string(kSearchPath) + "?keyword=" + percent_encode(keyword) +
                            "&limit=20&space=%2A&user_id=" + percent_encode(user_id) +
                            "&parent_id=" + percent_encode(parent_id) + "&page_token=" + percent_encode(pages.token());
    auto reply = send_for_json(auth, drive_request(auth, "GET", url, *captcha, ContentType::after_captcha),
                               "drive_file_search ");
    if (!reply.ok()) return std::move(reply).take_error();
    const Json* part = &*reply;
    if (reply->is_object()) {
      // The listing may sit under "data" or at the top level, and both the files and the next page
      // token are read from the same part. A "data" that is null or not an object still wins and
      // ends as a failed search.
      if (const auto data = reply->find("data"); data != reply->end()) part = &*data;
    }
    const Json* files = files_array(*part);
    if (!files) {
      // Quotes the whole reply and not just `part`, so an error text beside "data" can show up.
      result.message = "搜索失败: " + excerpt(*reply, kDriveExcerptChars);
      return result;
    }
    append_entries(result.files, *files, pages);
    if (!pages.advance(json_string_field(*part, "next_page_token"))) break;
  }
  result.success = true;
  if (pages.repeated()) {
    result.message = repeated_token_note("", result.files.size());
  } else if (!pages.token().empty()) {
    // Fifty full pages of 20 different entries with a token still waiting report 1000.
    result.message = "搜索结果已截断: 仅返回前 " + std::to_string(result.files.size()) + " 项";
  }
  return result;
}

// Resolves one file to a download link. The captcha action is the plain files path, without the id
// that the URL carries.
Result<XunleiFileLinkResult> get_file(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                      const std::string& file_id) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto captcha = drive_captcha(auth, "get:/drive/v1/files");
  if (!captcha.ok()) return std::move(captcha).take_error();
  const std::string url = drive_api_host() + std::string(kFilesPath) + "/" + percent_encode(file_id) +
                          "?space=&with%5B0%5D=public_share_tag&usage=FETCH";
  auto reply = send_for_json(auth, drive_request(auth, "GET", url, *captcha, ContentType::none), "get file ");
  if (!reply.ok()) return std::move(reply).take_error();
  XunleiFileLinkResult result;
  std::string link = json_string_field(*reply, "web_content_link");
  // Second choice when the direct field is empty. The member's object must not be empty, because
  // its first element is read below.
  if (link.empty() && reply->is_object()) {
    const auto links = reply->find("links");
    if (links != reply->end() && links->is_object() && !links->empty()) {
      // The member first by name, whatever order the reply had.
      auto first = links->begin();
      for (auto it = links->begin(); it != links->end(); ++it) {
        // Keys compare as text, so "10" comes before "2".
        if (it.key() < first.key()) first = it;
      }
      link = json_string_field(first.value(), "url");
    }
  }
  // Filled in before the link is tested, so a result without a link still tells the name and size.
  result.name = json_string_field(*reply, "name");
  result.size = json_string_field(*reply, "size");
  if (link.empty()) {
    result.message = "未取到下载直链: " + excerpt(*reply, kDriveExcerptChars);
    return result;
  }
  result.success = true;
  result.url = std::move(link);
  return result;
}

// Creates a folder and takes success from the id in the reply, not from the HTTP status.
Result<XunleiOpResult> mkdir(const DriveHttp& env, std::string access_token, const std::string& device_id,
                             const std::string& parent_id, const std::string& name) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto captcha = drive_captcha(auth, "post:/drive/v1/files");
  if (!captcha.ok()) return std::move(captcha).take_error();
  const Json body = {{"kind", "drive#folder"}, {"name", name}, {"parent_id", parent_id}, {"space", ""}};
  auto reply = send_for_json(
      auth, drive_request(auth, "POST", drive_api_host() + std::string(kFilesPath), *captcha, ContentType::leading, body),
      "mkdir ");
  if (!reply.ok()) return std::move(reply).take_error();
  XunleiOpResult result;
  std::string id;
  if (reply->is_object()) {
    // The new id is looked for inside "file" first and then at the top level; an empty one in
    // "file" also falls through to the second look.
    if (const auto file = reply->find("file"); file != reply->end()) id = json_string_field(*file, "id");
  }
  if (id.empty()) id = json_string_field(*reply, "id");
  if (id.empty()) {
    result.message = "新建文件夹失败: " + excerpt(*reply, kDriveExcerptChars);
    return result;
  }
  result.success = true;
  result.id = std::move(id);
  return result;
}

namespace {

// Shared body of copy and move. The verb forms both the URL and the signed action, which must
// agree: "batchCopy" is sent to "/drive/v1/files:batchCopy" and signed as
// "post:/drive/v1/files:batchCopy". The outcome rests on the status alone, and the id stays empty
// because the request covers a list of files.
Result<XunleiOpResult> batch(const DriveHttp& env, std::string access_token, const std::string& device_id,
                             const std::vector<std::string>& file_ids, const std::string& parent_id,
                             std::string_view verb, std::string_view label, std::string_view refusal) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  const std::string path = std::string(kFilesPath) + ":" + std::string(verb);
  auto captcha = drive_captcha(auth, "post:" + path);
  if (!captcha.ok()) return std::move(captcha).take_error();
  // The doubled braces make "to" an object with one member; with single ones the JSON library
  // would build a two-element array.
  const Json body = {{"ids", json_string_array(file_ids)}, {"to", {{"parent_id", parent_id}}}};
  return status_tested(auth,
                       drive_request(auth, "POST", drive_api_host() + path, *captcha, ContentType::leading, body),
                       label, refusal, "");
}

}  // namespace

Result<XunleiOpResult> copy(const DriveHttp& env, std::string access_token, const std::string& device_id,
                            const std::vector<std::string>& file_ids, const std::string& parent_id) {
  return batch(env, std::move(access_token), device_id, file_ids, parent_id, "batchCopy", "copy ", "复制失败: ");
}

Result<XunleiOpResult> move(const DriveHttp& env, std::string access_token, const std::string& device_id,
                            const std::vector<std::string>& file_ids, const std::string& parent_id) {
  return batch(env, std::move(access_token), device_id, file_ids, parent_id, "batchMove", "move ", "移动失败: ");
}

// Accepts either of two signs of success in the reply, an id or the new name, and does not look at
// the HTTP status.
Result<XunleiOpResult> rename(const DriveHttp& env, std::string access_token, const std::string& device_id,
                              const std::string& file_id, const std::string& name) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto captcha = drive_captcha(auth, "patch:/drive/v1/files");
  if (!captcha.ok()) return std::move(captcha).take_error();
  const std::string url = drive_api_host() + std::string(kFilesPath) + "/" + percent_encode(file_id);
  auto reply = send_for_json(
      auth, drive_request(auth, "PATCH", url, *captcha, ContentType::leading, Json{{"name", name}}), "rename ");
  if (!reply.ok()) return std::move(reply).take_error();
  XunleiOpResult result;
  if (std::string id = json_string_field(*reply, "id"); !id.empty()) {
    result.success = true;
    result.id = std::move(id);
    return result;
  }
  // A reply without an id that repeats the requested name counts as done; the result's id then
  // stays empty.
  if (json_string_field(*reply, "name") == name) {
    result.success = true;
    return result;
  }
  result.message = "重命名失败: " + excerpt(*reply, kDriveExcerptChars);
  // On refusal the caller's own id is returned, as the reply gave none.
  result.id = file_id;
  return result;
}

// Unlike rename, this is judged by the status, so a 2xx reply with an empty or odd body is still a
// success. The id returned is the caller's in both outcomes.
Result<XunleiOpResult> trash(const DriveHttp& env, std::string access_token, const std::string& device_id,
                             const std::string& file_id) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto captcha = drive_captcha(auth, "patch:/drive/v1/files");
  if (!captcha.ok()) return std::move(captcha).take_error();
  const std::string url = drive_api_host() + std::string(kFilesPath) + "/" + percent_encode(file_id) + "/trash";
  // The request carries an empty JSON object as its body, and the "/trash" ending of the URL names
  // the operation.
  return status_tested(auth,
                       drive_request(auth, "PATCH", url, *captcha, ContentType::leading, Json::object()),
                       "trash ", "删除失败: ", file_id);
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

using namespace xunlei;

// The commands take their arguments by value and move the token on, so it is not copied again on
// the way to the DriveAuth.
Result<XunleiListResult> xunlei_drive_list(std::string accessToken, std::string deviceId, std::string parentId) {
  return xunlei::drive_list(drive_env(), std::move(accessToken), deviceId, parentId);
}
Result<XunleiListResult> xunlei_drive_search(std::string accessToken, std::string deviceId, std::string keyword,
                                             std::string parentId) {
  return xunlei::drive_search(drive_env(), std::move(accessToken), deviceId, keyword, parentId);
}
Result<XunleiFileLinkResult> xunlei_get_file(std::string accessToken, std::string deviceId, std::string fileId) {
  return xunlei::get_file(drive_env(), std::move(accessToken), deviceId, fileId);
}
Result<XunleiOpResult> xunlei_mkdir(std::string accessToken, std::string deviceId, std::string parentId,
                                    std::string name) {
  return xunlei::mkdir(drive_env(), std::move(accessToken), deviceId, parentId, name);
}
Result<XunleiOpResult> xunlei_copy(std::string accessToken, std::string deviceId, std::vector<std::string> fileIds,
                                   std::string parentId) {
  return xunlei::copy(drive_env(), std::move(accessToken), deviceId, fileIds, parentId);
}
Result<XunleiOpResult> xunlei_move(std::string accessToken, std::string deviceId, std::vector<std::string> fileIds,
                                   std::string parentId) {
  // The prefix is needed: a bare move with std::string arguments would also bring std::move into
  // the lookup.
  return xunlei::move(drive_env(), std::move(accessToken), deviceId, fileIds, parentId);
}
Result<XunleiOpResult> xunlei_rename(std::string accessToken, std::string deviceId, std::string fileId,
                                     std::string name) {
  return xunlei::rename(drive_env(), std::move(accessToken), deviceId, fileId, name);
}
// A refusal by the drive arrives as a result with a message, so callers must check success as well
// as the Result itself.
Result<XunleiOpResult> xunlei_trash(std::string accessToken, std::string deviceId, std::string fileId) {
  return xunlei::trash(drive_env(), std::move(accessToken), deviceId, fileId);
}

}  // namespace lumdra::drives
