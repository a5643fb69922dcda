/*
 * Finds the server for an upload and posts one slice of a local file to it. The origin returned by
 * the locate step is meant to be passed to the slice step as upload_host, together with the same
 * path and uploadid, because nothing is stored between the calls. Each slice call opens its file
 * range afresh and stands alone, with partseq telling the server which slice it is. Both steps
 * finish by reading a JSON reply, but the locate step falls back to a default host where the slice
 * step fails.
 */
#include "drives/baidu/baidu_official_upload.hpp"

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/url.hpp"
#include "drives/common/upload_support.hpp"
#include "http/endpoints.hpp"

namespace lumdra::drives {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// The callers append a path that starts with "/", so an origin ending in one would give a double
// slash. Text made only of slashes becomes empty, which the slice upload then replaces with the
// default host.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}


// Invalid UTF-8 is replaced rather than thrown on, so building an error message cannot itself
// raise an exception.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

DriveHttp baidu_official_env() {
  DriveHttp env;
  env.request_timeout = std::chrono::seconds(20);
  return env;
}

Result<std::string> official_locate_upload(const DriveHttp& env, const std::string& access_token,
                                           const std::string& path, const std::string& uploadid) {
  const std::string host = http::endpoint("baidu_pcs_upload");
  http::Request request;
  request.url = host + "/rest/2.0/pcs/file?method=locateupload&appid=250528&access_token=" + access_token +
                "&path=" + percent_encode(path) + "&uploadid=" + percent_encode(uploadid) + "&upload_version=2.0";
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  auto response = drive_send(env, std::move(request), "locateupload 请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  auto reply = parse_reply(body_text(*response), "locateupload 响应解析失败: ");
  if (!reply.ok()) return std::move(reply).take_error();

  // A reply that is not an object gives end() as well, so the single test below covers both cases.
  const auto servers = reply->is_object() ? reply->find("servers") : reply->end();
  if (servers != reply->end() && servers->is_array() && !servers->empty()) {
    // With an http server listed first and an https one second, the second is returned; with the
    // http one alone, the loop finds nothing and the line after it returns that one.
    for (const auto& item : *servers) {
      const auto server = string_member(item, "server");
      if (server && server->starts_with("https://")) return without_trailing_slashes(*server);
    }
    if (const auto first = string_member(servers->front(), "server")) return without_trailing_slashes(*first);
  }
  // Reached when the list is missing or empty, or its first entry has no server name. A parsed
  // error reply also ends here, so a resolved result does not prove that the server accepted the
  // query.
  return host;
}

Result<std::string> official_upload_slice(const DriveHttp& env, const std::string& access_token,
                                          const std::string& upload_host, const std::string& path,
                                          const std::string& uploadid, std::uint32_t partseq,
                                          const std::string& file_path, std::uint64_t offset, std::uint64_t length) {
  // Opened before the request is built, so a bad path or range fails without any network traffic.
  auto range = open_file_range(file_path, offset, length);
  if (!range.ok()) return std::move(range).take_error();

  // Blanks go first, since a blank after the last "/" would hide it from the slash trimming:
  // "host/ " becomes "host/" and then "host".
  std::string origin = without_trailing_slashes(std::string(ascii::trim(upload_host)));
  if (origin.empty()) origin = http::endpoint("baidu_pcs_upload");
  // Used as given: an origin without a scheme is not completed (curl would guess one).
  if (origin.find("://") == std::string::npos) {
    return fail("superfile2 上传请求失败: relative URL without a base: " + origin);
  }
  http::Request request;
  request.method = "POST";
  request.url = origin + "/rest/2.0/pcs/superfile2?method=upload&access_token=" + access_token +
                "&type=tmpfile&path=" + percent_encode(path) + "&uploadid=" + percent_encode(uploadid) +
                "&partseq=" + std::to_string(partseq);
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  request.form.push_back(http::FormPart{"file", std::nullopt, "application/octet-stream", "", range->source()});
  request.timeout = env.request_timeout;
  // Sent through env.send directly because the kind of failure is needed below; the time-out is
  // set on the request by hand just before.
  http::Outcome outcome = env.send(request);
  if (!outcome.ok()) {
    // The file could not be read during the send. The message is passed on without the request
    // prefix, so it does not look like a network error.
    if (outcome.failure.kind == http::Failure::source_failed) return fail(outcome.failure.message);
    return fail("superfile2 上传请求失败: " + outcome.failure.message);
  }
  auto reply = parse_reply(body_text(*outcome.response), "superfile2 响应解析失败: ");
  if (!reply.ok()) return std::move(reply).take_error();
  // A non-empty md5 is the only sign of success; an error reply lacks it and is quoted in the
  // message below.
  if (auto md5 = string_member(*reply, "md5"); md5 && !md5->empty()) return *md5;
  return fail("分片上传未返回 md5: " + first_chars(compact(*reply), 160));
}

Result<std::string> baidu_official_locate_upload(std::string accessToken, std::string path, std::string uploadid) {
  return official_locate_upload(baidu_official_env(), accessToken, path, uploadid);
}

Result<std::string> baidu_official_upload_slice(std::string accessToken, std::string uploadHost, std::string path,
                                                std::string uploadid, std::uint32_t partseq, std::string filePath,
                                                std::uint64_t offset, std::uint64_t length) {
  return official_upload_slice(baidu_official_env(), accessToken, uploadHost, path, uploadid, partseq, filePath,
                               offset, length);
}

}  // namespace lumdra::drives
