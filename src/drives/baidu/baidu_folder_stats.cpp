/*
 * Asks the Baidu drive for the file count, folder count and total size of a folder. The service
 * computes these in the background, so the call has two stages: one POST starts a task and yields
 * its id, then repeated POSTs query that id until it succeeds, fails or the polls run out. Both
 * stages send the same cookie and client identity. Failures after a reply quote its text, so the
 * cause can be read from the message.
 */
#include "drives/baidu/baidu_folder_stats.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "drives/common/drive_http.hpp"
#include "base/log_line.hpp"
#include "base/url.hpp"
#include "drives/common/upload_support.hpp"
#include "http/endpoints.hpp"

namespace lumdra::drives {
namespace {

// The version here also appears in the dirsize URL, and kChannel names the same device; change
// them together so that a request describes one client.
constexpr std::string_view kUserAgent = "netdisk;13.20.7;iPhone12ProMax;ios-iphone;17.1.1;zh_CN";
constexpr std::string_view kChannel = "iPhone_17.1.1_iPhone12ProMax_chunlei_1099a_wifi";

// Never fails: a missing key, a string, a fraction or a negative number gives 0. The unsigned case
// is read first because a value above the signed 64-bit range would not survive a read as int64.
std::uint64_t count_of(const Json& entry, std::string_view key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto n = it->get<std::int64_t>();
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Json::parse() throws on malformed text; this turns the exception into a failure that carries
// both the parser's message and the text.
Result<Json> parse_with_text(const std::string& text, std::string_view prefix) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(std::string(prefix) + e.what() + " - " + text);
  }
}

// The replace handler substitutes U+FFFD for invalid UTF-8, where the default handler would throw.
// A folder name with bad bytes therefore cannot raise an exception from the request body or the
// log line.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The JSON library finds this by argument-dependent lookup; Json(result) in the success log line
// relies on it for each element.
void to_json(Json& j, const BaiduFolderStats& s) {
  j = Json{{"path", s.path}, {"filenum", s.filenum}, {"dirnum", s.dirnum}, {"size", s.size}};
}

Result<std::vector<BaiduFolderStats>> baidu_folder_stats(const BaiduDirsizeEnv& env, const std::string& cookie,
                                                         const std::string& folder_path) {
  log_line("baidu_dirsize", "查询文件夹: " + folder_path);
  // The path sent must be absolute: "docs" becomes "/docs", and an empty path becomes "/", the
  // root.
  const std::string folder = folder_path.starts_with('/') ? folder_path : "/" + folder_path;
  const std::string web = http::endpoint("baidu_pan");

  http::Request start;
  start.method = "POST";
  start.url = web + "/api/dirsize?app_id=250528&clienttype=1&version=13.20.7&channel=" + form_encode(kChannel);
  start.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
                   {"Cookie", cookie},
                   {"User-Agent", std::string(kUserAgent)},
                   {"Referer", web + "/"}};
  // The list is real JSON, then form-encoded: quotes, "+", "&" and control
  // characters in a name stay inside the value.
  start.body = "async=2&list=" + form_encode(compact(Json::array({Json{{"path", folder}}})));
  auto started = drive_send(env.http, std::move(start), "dirsize 请求失败: ");
  if (!started.ok()) return std::move(started).take_error();
  const std::string start_text = body_text(*started);
  // Tested before parsing, so an HTML error page is reported with its HTTP status rather than as
  // bad JSON.
  if (!is_success(started->status)) {
    return fail("dirsize HTTP " + http::status_text(started->status) + ": " + start_text);
  }
  auto reply = parse_with_text(start_text, "dirsize 响应解析失败: ");
  if (!reply.ok()) return std::move(reply).take_error();
  // An HTTP success can still carry a refusal in errno; only 0 goes on.
  if (const auto code = integer_or_minus_one(*reply, "errno"); code != 0) {
    return fail("dirsize errno=" + std::to_string(code) + ", response: " + start_text);
  }
  const auto taskid = string_member(*reply, "taskid");
  if (!taskid) return fail("dirsize 未返回 taskid: " + start_text);
  log_line("baidu_dirsize", "taskid = " + *taskid);

  // The first query goes out at once, and the pause follows each unfinished answer. max_polls and
  // poll_interval together bound the wait, not counting the time the requests take.
  for (int poll = 0; poll < env.max_polls; ++poll) {
    http::Request query;
    query.method = "POST";
    query.url = web + "/api/taskquery?app_id=250528&taskid=" + form_encode(*taskid);
    query.headers = {{"Content-Type", "application/x-www-form-urlencoded;charset=utf-8"},
                     {"Cookie", cookie},
                     {"User-Agent", std::string(kUserAgent)},
                     {"Referer", web + "/"}};
    auto answered = drive_send(env.http, std::move(query), "taskquery 请求失败: ");
    if (!answered.ok()) return std::move(answered).take_error();
    const std::string text = body_text(*answered);
    auto state = parse_with_text(text, "taskquery 响应解析失败: ");
    if (!state.ok()) return std::move(state).take_error();
    if (const auto code = integer_or_minus_one(*state, "errno"); code != 0) {
      return fail("taskquery errno=" + std::to_string(code) + ", response: " + text);
    }
    const std::string status = string_member(*state, "status").value_or("");
    if (status == "success") {
      std::vector<BaiduFolderStats> result;
      const auto list = state->find("list");
      // A success without a list array gives an empty result, not a failure.
      if (list != state->end() && list->is_array()) {
        for (const auto& entry : *list) {
          if (!entry.is_object()) {
            // A zeroed entry keeps the results in step with the positions in the reply.
            result.push_back({});
            continue;
          }
          result.push_back(BaiduFolderStats{string_member(entry, "path").value_or(""), count_of(entry, "filenum"),
                                            count_of(entry, "dirnum"), count_of(entry, "size")});
        }
      }
      log_line("baidu_dirsize", "完成: " + compact(Json(result)));
      return result;
    }
    // Any status other than "success" and "failed", a missing one included, counts as still
    // running and leads to another poll.
    if (status == "failed") {
      return fail("taskquery 任务失败: task_errno=" + std::to_string(integer_or_minus_one(*state, "task_errno")) +
                  ", response: " + text);
    }
    env.sleep(env.poll_interval);
  }
  return fail("taskquery 轮询超时（30 秒）");
}

// The command form: it runs with the default environment, while baidu_folder_stats() accepts
// another transport, sleep and poll limits.
Result<std::vector<BaiduFolderStats>> baidu_get_folder_stats(std::string cookie, std::string folderPath) {
  return baidu_folder_stats({}, cookie, folderPath);
}

}  // namespace lumdra::drives
