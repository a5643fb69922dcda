/*
 * Creates an upload on the drive, then sends the file to the object store as one form post or as
 * signed parts. The functions are tied together by the announcement records of this process:
 * create_upload files each address or target it hands out under the GCID and size it was created
 * for, and the two senders look it up before they send anything. The form post needs such a
 * record, while the part-wise upload also takes a target that has none. Both compare the file with
 * its reference size and modification time more than once, so an upload does not mix two states of
 * a file. A successful send changes the records too: the form address is forgotten, and the
 * multipart target is marked as completed.
 */
#include "drives/xunlei/xunlei_uploads.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/base64.hpp"
#include "base/os_error.hpp"
#include "base/panic.hpp"
#include "drives/common/file_facts.hpp"
#include "drives/common/object_store.hpp"
#include "drives/common/upload_support.hpp"
#include "drives/xunlei/xunlei_announced_uploads.hpp"
#include "drives/xunlei/xunlei_requests.hpp"

namespace lumdra::drives::xunlei {
namespace {

// Limits how much of the drive's reply is quoted in a credential's `message`.
constexpr std::size_t kCredentialExcerptChars = 220;

// Null when `object` is not an object or lacks the name, so lookups can be chained without
// checking the shape first. The pointer leads into `object` and is valid only while that lives
// unchanged. A member holding JSON null still gives a non-null pointer.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string nested_text(const Json& object, std::string_view outer, std::string_view inner) {
  const Json* o = member(object, outer);
  return o ? json_string_field(*o, inner) : "";
}

// The first header of that name wins, ignoring ASCII case. A missing header and an empty one both
// give "", which usable_etag then refuses.
std::string header_value(const http::Response& response, std::string_view name) {
  for (const auto& h : response.headers) {
    if (ascii::iequals(h.name, name)) return h.value;
  }
  return "";
}

// Accepts a non-empty value of tabs and printable ASCII, so the quotes around an ETag pass and a
// control or non-ASCII byte does not. The cast makes the range test work on 0 to 255 whether or
// not plain char is signed.
bool usable_etag(const std::string& value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

}  // namespace

// The store rebuilds the same text from the request it receives, so every argument must equal what
// is sent. The first four fields each end in a newline even when empty; the resource ends the text
// without one. A part is signed as
// "PUT\n\n\n{date}\nx-oss-security-token:{token}\n/{bucket}/{key}?partNumber=1&uploadId={id}".
std::string sign_oss_request(const std::string& access_key_id, const std::string& access_key_secret,
                             const std::string& verb, const std::string& content_md5, const std::string& content_type,
                             const std::string& date, const std::vector<std::pair<std::string, std::string>>& headers,
                             const std::string& resource) {
  std::vector<std::pair<std::string, std::string>> oss;
  for (const auto& [name, value] : headers) {
    // Lowercased before the prefix test, so "X-OSS-…" counts as well. Headers without the prefix
    // are left out of the signature.
    const std::string lower = ascii::to_lower(name);
    if (lower.starts_with("x-oss-")) oss.emplace_back(lower, std::string(ascii::trim(value)));
  }
  // The signature needs these headers in name order; sorting here frees the caller from passing
  // them that way.
  std::sort(oss.begin(), oss.end());
  std::string to_sign = verb + "\n" + content_md5 + "\n" + content_type + "\n" + date + "\n";
  for (const auto& [name, value] : oss) to_sign += name + ":" + value + "\n";
  to_sign += resource;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha1(), access_key_secret.data(), static_cast<int>(access_key_secret.size()),
            reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size(), mac, &size)) {
    panic("HMAC-SHA1 failed");
  }
  // The raw digest is encoded, not its hex text: the 20 bytes of SHA-1 become 28 Base64
  // characters.
  return "OSS " + access_key_id + ":" + base64::encode(std::string_view(reinterpret_cast<const char*>(mac), size));
}

std::string http_date(std::int64_t unix_ms) {
  // Fixed English names, because strftime's %a and %b follow the process locale and the header
  // must not.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounds down for times before 1970 as well: -1 ms gives (-1 - 999) / 1000 = -1, the last second
  // of 1969, where plain division would give 0.
  const std::time_t secs = static_cast<std::time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// A captcha, transport or parse failure is returned as an error; any reply that parses gives a
// credential. The reply's fields alone decide the outcome here, in this order: no file id, already
// complete, form, resumable, none of them.
Result<UploadCredential> create_upload(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                       const std::string& parent_id, const std::string& name, const std::string& gcid,
                                       const std::string& size, const std::string& upload_type) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  // The captcha action names the same method and path as the request sent below; change them
  // together.
  auto captcha = drive_captcha(auth, "post:/drive/v1/files");
  if (!captcha.ok()) return std::move(captcha).take_error();
  // `size` travels as JSON text, not as a number. An empty `upload_type` asks for the form upload.
  const Json body = {{"hash", gcid},
                           {"kind", "drive#file"},
                           {"name", name},
                           {"parent_id", parent_id},
                           {"size", size},
                           {"space", ""},
                           {"upload_type", upload_type.empty() ? "UPLOAD_TYPE_FORM" : upload_type}};
  auto response = send(auth.env,
                       drive_request(auth, "POST", drive_api_host() + "/drive/v1/files", *captcha,
                                     ContentType::leading, body),
                       "create upload ");
  if (!response.ok()) return std::move(response).take_error();
  auto reply = parse_json(response->body, "create upload ");
  if (!reply.ok()) return std::move(reply).take_error();

  UploadCredential c;
  c.file_id = nested_text(*reply, "file", "id");
  c.phase = nested_text(*reply, "file", "phase");
  c.upload_type = json_string_field(*reply, "upload_type");
  const Json* form = member(*reply, "form");
  const Json* resumable = member(*reply, "resumable");
  // Found only through `resumable`, so a non-null `params` also means that `resumable` can be
  // dereferenced in the branch below.
  const Json* params = resumable ? member(*resumable, "params") : nullptr;
  if (c.file_id.empty()) {
    c.message = "建文件失败: " + excerpt(*reply, kCredentialExcerptChars);
  } else if (c.phase == "PHASE_TYPE_COMPLETE") {
    // The drive already has the content, so there is nothing to send and no address to announce.
    c.success = c.complete = true;
  } else if (form && !json_string_field(*form, "url").empty()) {
    c.success = true;
    c.form_url = json_string_field(*form, "url");
    if (const Json* parts = member(*form, "multi_parts"); parts && parts->is_object()) {
      for (auto it = parts->begin(); it != parts->end(); ++it) {
        // A value that is not a string keeps its field with an empty text instead of dropping the
        // name.
        c.form_fields.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : "");
      }
      // Sent by name, as the sorted replies of this client always gave them.
      std::sort(c.form_fields.begin(), c.form_fields.end());
    }
    // Filed under the exact URL text, which post_issued_object must be given back unchanged to
    // find it.
    record_announcement(c.form_url, gcid, size);
  } else if (params) {
    c.success = true;
    c.oss_provider = json_string_field(*resumable, "provider");
    c.oss_access_key_id = json_string_field(*params, "access_key_id");
    c.oss_access_key_secret = json_string_field(*params, "access_key_secret");
    c.oss_security_token = json_string_field(*params, "security_token");
    c.oss_bucket = json_string_field(*params, "bucket");
    c.oss_endpoint = json_string_field(*params, "endpoint");
    c.oss_region = json_string_field(*params, "region");
    c.oss_key = json_string_field(*params, "key");
    // oss_multipart_upload builds its lookup key from the same three values through oss_target;
    // both places must keep the same order.
    record_announcement(oss_target(c.oss_endpoint, c.oss_bucket, c.oss_key), gcid, size);
  } else {
    c.message = "未返回 form/resumable 且非秒传: " + excerpt(*reply, kCredentialExcerptChars);
  }
  return c;
}

// The announcement is dropped only after a successful post, so a failed one can be tried again
// with the same address.
Result<std::string> post_issued_object(const DriveHttp& env, const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                    const std::string& file_path, const std::string& content_type) {
  // Empty both for an address that was not announced and for one announced for another file, hence
  // the one text for both cases.
  const std::optional<AnnouncedFile> announced = announced_file(url, file_path);
  if (!announced) return fail("PostObject 拒绝: 上传地址不是为该文件建文件时返回的地址");
  // Before the file is read and again once it is, before anything is sent.
  const auto as_announced = [&]() -> Result<bool> {
    auto now = file_as_it_is(file_path);
    if (!now.ok()) return std::move(now).take_error();
    auto same = unchanged_since_announced(*announced, now->size, now->mtime_ns);
    if (!same.ok()) return fail("PostObject 拒绝: " + same.error());
    return true;
  };
  if (auto same = as_announced(); !same.ok()) return std::move(same).take_error();
  // The check is handed on as a callback to run once the file is read. It refers to `announced`
  // and `file_path` by reference, which holds because both outlive this call.
  auto posted = drives::oss_post_object(env, url, {fields.begin(), fields.end()}, file_path, content_type,
                                        as_announced);
  if (posted.ok()) forget_announcement(url);
  return posted;
}

// Starts the multipart upload, sends the parts one after another, then completes it with the list
// of their ETags. The target is recorded as completed only at the very end, so a call that failed
// on the way can be repeated for the same target.
Result<std::string> oss_multipart_upload(const DriveHttp& env, runtime::EventSink& events, const OssTarget& t,
                                         const std::string& file_path) {
  const std::string host = t.bucket + "." + t.endpoint;
  const std::string object_url = "https://" + host + "/" + t.key;
  const std::string resource = "/" + t.bucket + "/" + t.key;
  // The signed copy of the token header; signed_request sends the same value, and the two must
  // stay equal.
  const std::vector<std::pair<std::string, std::string>> token_header = {{"x-oss-security-token", t.security_token}};

  // Supplies the size for a target that was not announced, and stops on an unreadable file before
  // anything is sent.
  auto stat = read_file_stat(file_path);
  if (!stat.ok()) return std::move(stat).take_error();
  // A target the upload creation handed out goes up only as the file it was
  // announced for; one this process did not announce (a call by hand) as
  // the file stands when the upload begins.
  const std::string target = oss_target(t.endpoint, t.bucket, t.key);
  if (upload_completed(target)) return fail("OSS 拒绝: 上传目标已完成上传，不再重复上传");
  std::optional<AnnouncedFile> announced;
  // Asks about the target alone, while announced_file also matches the file. The two steps tell an
  // unknown target, which may go on, from a known one given the wrong file.
  if (is_announced(target)) {
    announced = announced_file(target, file_path);
    if (!announced) return fail("OSS 拒绝: 上传目标不是为该文件建文件时返回的目标");
    auto now = file_as_it_is(file_path);
    if (!now.ok()) return std::move(now).take_error();
    if (auto same = unchanged_since_announced(*announced, now->size, now->mtime_ns); !same.ok()) {
      return std::move(same).take_error();
    }
  }
  // From here on the size is fixed. It sets the part boundaries and is the value each later check
  // compares the file with.
  const std::uint64_t total = announced ? announced->size : std::stoull(stat->size);

  // One signed request; the Date is taken just before signing.
  const auto signed_request = [&](std::string method, const std::string& query, const std::string& content_type,
                                  std::string body) {
    // One string serves both the Date header and the signature; taking the time twice could give
    // two different seconds.
    const std::string date = http_date(env.unix_ms());
    http::Request request;
    request.method = method;
    request.url = object_url + "?" + query;
    request.headers = {{"Host", host}, {"Date", date}};
    // An empty type is left out of the headers and signed as an empty line, so both sides agree.
    if (!content_type.empty()) request.headers.push_back({"Content-Type", content_type});
    request.headers.push_back({"x-oss-security-token", t.security_token});
    // The signed resource repeats the query exactly as it stands in the URL. The empty argument is
    // the Content-MD5, so the signature does not cover the body.
    request.headers.push_back({"Authorization", sign_oss_request(t.access_key_id, t.access_key_secret, method, "",
                                                                 content_type, date, token_header,
                                                                 resource + "?" + query)});
    request.body = std::move(body);
    return request;
  };

  // Every request of the upload travels over one kept connection.
  http::BorrowedPool connection(object_store_connections());
  const auto send_on_connection = [&](http::Request request, const std::string& prefix) -> Result<http::Response> {
    request.pool = connection.get();
    return drive_send(env, std::move(request), prefix);
  };

  // The bare sub-resource "uploads" is what asks the store to begin a multipart upload; the reply
  // is XML that holds its id.
  auto init = send_on_connection(signed_request("POST", "uploads", "", ""), "OSS init 请求失败: ");
  if (!init.ok()) return std::move(init).take_error();
  const std::string init_text = body_text(*init);
  if (!is_success(init->status)) {
    return fail("OSS InitiateMultipartUpload 失败 " + http::status_text(init->status) + ": " +
                excerpt_text(init_text, 400));
  }
  std::string upload_id;
  if (const auto open = init_text.find("<UploadId>"); open != std::string::npos) {
    // 10 is the length of "<UploadId>". A missing closing tag leaves the id empty, which is
    // refused below.
    const auto start = open + 10;
    if (const auto close = init_text.find("</UploadId>", start); close != std::string::npos) {
      upload_id = init_text.substr(start, close - start);
    }
  }
  if (upload_id.empty()) return fail("OSS 未返回 UploadId: " + excerpt_text(init_text, 300));

  // One descriptor serves the whole upload, so the parts and the checks see the same open file
  // even if its path is renamed or replaced meanwhile.
  auto file = open_file_range(file_path, 0, 0);
  if (!file.ok()) return std::move(file).take_error();
  const int fd = *file->fd;
  struct stat at_start {};
  if (::fstat(fd, &at_start) != 0) return fail("读取文件信息失败: " + last_os_error_text());
  // An announced file is held to the time noted at its announcement, so a change between that and
  // this open is noticed too. Otherwise the time at the open counts. Both are nanoseconds: 1 s and
  // 500000000 ns make 1500000000.
  const std::int64_t mtime_ns = announced ? announced->mtime_ns
                                          : static_cast<std::int64_t>(at_start.st_mtim.tv_sec) * 1'000'000'000 +
                                                at_start.st_mtim.tv_nsec;
  // A file that shrinks cannot fill its parts; one that grows or is written
  // to would no longer match the size and hash the upload was created with.
  const auto unchanged = [&](std::uint64_t from, std::uint64_t needed) -> Result<bool> {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return fail("读取文件信息失败: " + last_os_error_text());
    const auto size = static_cast<std::uint64_t>(now.st_size);
    if (size < needed) {
      // The end it names is not put before `from`, the bytes already stored: with 4194304 sent and
      // a file cut to 1000, the text says 4194304.
      return fail("读取分片失败: 文件在 " + std::to_string(std::max(size, from)) +
                  " 字节处结束，短于开始时的 " + std::to_string(total) + " 字节");
    }
    if (size != total) {
      return fail("文件在上传过程中变大（开始时 " + std::to_string(total) + " 字节，现在 " + std::to_string(size) +
                  " 字节），上传已停止，请在文件不再变化后重新上传");
    }
    // Catches a file rewritten in place, whose size stays the same.
    if (static_cast<std::int64_t>(now.st_mtim.tv_sec) * 1'000'000'000 + now.st_mtim.tv_nsec != mtime_ns) {
      return fail("文件在上传过程中被修改（修改时间已变），上传已停止，请在文件不再变化后重新上传");
    }
    return true;
  };

  std::uint64_t uploaded = 0;
  // Part numbers start at 1 in the OSS protocol, not at 0.
  std::uint32_t part = 1;
  std::string parts_xml;
  // A finished part's progress waits until the next part's first bytes are on
  // the wire (or that part has ended, or the upload stops), so telling the
  // page never stands between one part's reply and the next request.
  std::optional<Json> progress;
  const std::function<void()> report_progress = [&] {
    // Cleared after it is sent, so the several callers of this function report each part once.
    if (!progress) return;
    events.emit(std::string(kUploadProgressEvent), *progress);
    progress.reset();
  };
  // Covers the early returns: when a check fails after a part was stored, that part's progress is
  // still told. It is declared after `progress` and `report_progress`, so it is destroyed before
  // them.
  struct ReportAtExit {
    const std::function<void()>& report;
    ~ReportAtExit() { report(); }
  } report_at_exit{report_progress};
  while (uploaded < total) {
    // The last part takes the rest: a file of 5 MiB goes up as 2097152, 2097152 and 1048576 bytes.
    const std::uint64_t n = std::min<std::uint64_t>(total - uploaded, kOssPartSize);
    if (auto same = unchanged(uploaded, uploaded + n); !same.ok()) return std::move(same).take_error();
    // OSS signs sub-resources in alphabetical order, so partNumber has to stand before uploadId.
    const std::string query = "partNumber=" + std::to_string(part) + "&uploadId=" + upload_id;
    http::Request put = signed_request("PUT", query, "", "");
    // signed_request has set an empty body; it is removed so that the file range can be the body.
    // The signature stays valid because it does not include the body.
    put.body.reset();
    put.body_source = FileRange{file->fd, uploaded, n}.source();
    put.body_source->read = [read = std::move(put.body_source->read), &report_progress](
                                std::uint64_t at, char* out, std::size_t size) {
      // `at` counts from the start of the part. A read beyond 0 means the first piece has been
      // taken, so the part is under way.
      if (at > 0) report_progress();
      return read(at, out, size);
    };
    auto reply = send_on_connection(std::move(put), "OSS PUT part " + std::to_string(part) + " 失败: ");
    // For a part that was read in one piece, or that failed early, the wrapper above has not
    // reported yet.
    report_progress();
    if (!reply.ok()) {
      // A file that shrank while its part was sent says so itself.
      if (auto same = unchanged(uploaded, uploaded + n); !same.ok()) return std::move(same).take_error();
      return std::move(reply).take_error();
    }
    const std::string etag = header_value(*reply, "ETag");
    // A success status without a usable ETag is a failure too, because Complete has to name the
    // ETag of each part.
    if (!is_success(reply->status) || !usable_etag(etag)) {
      return fail("OSS UploadPart " + std::to_string(part) + " 失败 " + http::status_text(reply->status) + ": " +
                  excerpt_text(body_text(*reply), 400));
    }
    // The ETag goes in as received, quotes included. Parts are sent in sequence, so the list is
    // already in the ascending order that Complete requires.
    parts_xml += "<Part><PartNumber>" + std::to_string(part) + "</PartNumber><ETag>" + etag + "</ETag></Part>";
    uploaded += n;
    // Counts stored bytes only: after the first part of a 5 MiB file it is 2097152 / 5242880, or
    // 40 percent. An empty file never enters the loop, so `total` is not 0 here.
    progress = Json{{"file_path", file_path},
                    {"percentage", static_cast<double>(uploaded) / static_cast<double>(total) * 100.0},
                    {"total", total},
                    {"uploaded", uploaded}};
    ++part;
  }
  // No next part follows the last one to trigger its report.
  report_progress();
  // The last chance to notice a change made while or after the final part was sent; after Complete
  // the object would stand.
  if (auto same = unchanged(total, total); !same.ok()) return std::move(same).take_error();

  auto done = send_on_connection(signed_request("POST", "uploadId=" + upload_id, "application/xml",
                                                "<CompleteMultipartUpload>" + parts_xml + "</CompleteMultipartUpload>"),
                                 "OSS complete 请求失败: ");
  if (!done.ok()) return std::move(done).take_error();
  std::string text = body_text(*done);
  if (!is_success(done->status)) {
    return fail("OSS CompleteMultipartUpload 失败 " + http::status_text(done->status) + ": " + excerpt_text(text, 500));
  }
  // From now on the check near the top refuses this target.
  record_completed_upload(target);
  return text;
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<UploadCredential> xunlei_create_upload(std::string accessToken, std::string deviceId,
                                              std::string parentId, std::string name, std::string gcid,
                                              std::string size, std::string uploadType) {
  return xunlei::create_upload(xunlei::drive_env(), std::move(accessToken), deviceId, parentId, name, gcid, size,
                               uploadType);
}

// The map yields the fields sorted by name, the same order create_upload puts them in.
Result<std::string> xunlei_oss_post_object(std::string url, std::map<std::string, std::string> fields,
                                           std::string filePath, std::string contentType) {
  return xunlei::post_issued_object(oss_env(), url, {fields.begin(), fields.end()}, filePath, contentType);
}

Result<std::string> xunlei_oss_multipart_upload(ipc::CommandEnv& env, std::string accessKeyId,
                                                std::string accessKeySecret, std::string securityToken,
                                                std::string bucket, std::string endpoint, std::string key,
                                                std::string filePath) {
  // The braces fill OssTarget by position. All six members are strings, so a swapped pair would
  // still compile.
  return xunlei::oss_multipart_upload(oss_env(), env.mediator,
                                      {std::move(accessKeyId), std::move(accessKeySecret), std::move(securityToken),
                                       std::move(bucket), std::move(endpoint), std::move(key)},
                                      filePath);
}

}  // namespace lumdra::drives
