/*
 * Asks the drive for one folder's figures and turns the reply into QuarkFolderStats. The reply has
 * to pass the transport, the HTTP status, JSON parsing, the drive's own result marks and the
 * presence of data, in that order, and the first failure ends the call with its own text. After
 * that nothing fails: a missing or malformed figure gives 0 or false. Callers that must tell an
 * empty folder from an unreadable count can't do so from the result.
 */
#include "drives/quark/quark_folder_stats.hpp"

#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "drives/common/drive_http.hpp"
#include "base/log_line.hpp"
#include "base/url.hpp"
#include "drives/common/upload_support.hpp"
#include "http/endpoints.hpp"

namespace lumdra::drives {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) quark-cloud-drive/3.18.0 "
    "Chrome/112.0.5615.165 Electron/24.1.3.8 Safari/537.36 Channel/pckk_other_ch";

// A count sent as a string of decimal digits, "+" allowed in front; 0 for
// anything else, an empty string or a value past 64 bits included.
std::uint64_t digits_or_zero(const Json& data, std::string_view key) {
  const auto text = string_member(data, key);
  if (!text) return 0;
  std::string_view s = *text;
  // Only one sign is dropped, so "++5" fails the digit check and a lone "+" ends at the empty
  // check.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying because unsigned arithmetic wraps silently. With value at
    // 1844674407370955161, a next digit of 5 just fits the 64-bit maximum, while a 6 lowers the
    // limit to 1844674407370955160 and gives 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// "https://host[:port]" without its scheme.
std::string host_of(const std::string& origin) {
  // The separator is three characters long, hence the + 3. Text without it is returned whole.
  const auto sep = origin.find("://");
  return sep == std::string::npos ? origin : origin.substr(sep + 3);
}

// With the replace handler, invalid UTF-8 in the caller's fid is substituted; the default strict
// handler would throw from the log line.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void to_json(Json& j, const QuarkFolderStats& s) {
  j = Json{{"fid", s.fid},
           {"include_items", s.include_items},
           {"include_items_size", s.include_items_size},
           {"dir_scan_finish", s.dir_scan_finish}};
}

DriveHttp quark_dirsize_env() {
  DriveHttp env;
  env.request_timeout = std::chrono::seconds(30);
  return env;
}

Result<QuarkFolderStats> quark_folder_stats(const DriveHttp& env, const std::string& cookie, const std::string& fid) {
  log_line("quark_dirsize", "查询文件夹 fid=" + fid);
  const std::string api = http::endpoint("quark_api");
  const std::string web = http::endpoint("quark_pan");
  http::Request request;
  // The id is encoded because it is spliced into a query, where a raw "&" would end the parameter.
  request.url = api + "/1/clouddrive/dir/detail?pr=ucpro&fr=pc&uc_param_str=&fid=" + form_encode(fid) +
                "&namespace=0&scene=pc_dir_detail&fetch_by_path=1";
  request.headers = {{"Cookie", cookie},
                     {"User-Agent", std::string(kUserAgent)},
                     {"Host", host_of(api)},
                     {"Accept", "application/json, text/plain, */*"},
                     {"Origin", web},
                     {"Referer", web + "/"}};
  auto response = drive_send(env, std::move(request), "dir/detail 请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  // Taken before the status test because the later failure texts quote the body.
  const std::string text = body_text(*response);
  if (!is_success(response->status)) {
    return fail("dir/detail HTTP " + http::status_text(response->status) + ": " + text);
  }
  Json reply;
  try {
    reply = Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(std::string("dir/detail 响应解析失败: ") + e.what() + " - " + text);
  }
  const std::int64_t code = integer_or_minus_one(reply, "code");
  const std::int64_t status = integer_or_minus_one(reply, "status");
  // Both marks have to be bad: code 0 with status 400 passes, and so does code 5 with status 200.
  if (code != 0 && status != 200) {
    return fail("dir/detail 返回错误: code=" + std::to_string(code) +
                ", message=" + string_member(reply, "message").value_or("") + ", response: " + text);
  }
  // The object test sends an array or a bare number to the missing-data failure below.
  const auto data = reply.is_object() ? reply.find("data") : reply.end();
  if (data == reply.end()) return fail("dir/detail 未返回 data: " + text);

  QuarkFolderStats stats;
  // Echoes the requested id, not one read from the reply.
  stats.fid = fid;
  stats.include_items = digits_or_zero(*data, "include_items");
  stats.include_items_size = digits_or_zero(*data, "include_items_size");
  stats.dir_scan_finish = string_member(*data, "dir_scan_finish") == std::optional<std::string>("true");
  log_line("quark_dirsize", "完成: " + compact(Json(stats)));
  return stats;
}

Result<QuarkFolderStats> quark_get_folder_stats(std::string cookie, std::string fid) {
  return quark_folder_stats(quark_dirsize_env(), cookie, fid);
}

}  // namespace lumdra::drives
