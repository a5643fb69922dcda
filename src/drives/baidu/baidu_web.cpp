/*
 * Builds the cookie-authenticated requests for the page token, precreate, slice and whole-file
 * uploads and folder listings, and judges their replies. Each web_ function assembles a request,
 * sends it through exchange, which sets the time limit and logs the reply, and checks the HTTP
 * status before it reads the body as JSON. The command functions at the end call them with a
 * default environment. Nothing is remembered between calls, so the caller carries the upload id
 * and slice number itself.
 */
#include "drives/baidu/baidu_web.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/log_line.hpp"
#include "base/url.hpp"
#include "drives/common/upload_support.hpp"
#include "http/endpoints.hpp"

namespace lumdra::drives {
namespace {

constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kChunkAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/91.0.4472.124 "
    "Safari/537.36";
constexpr std::string_view kBoundary = "----WebKitFormBoundaryRGge7B0LHvi1n8iB";
// Also the end test in web_file_list: a page with fewer entries is taken as the last.
constexpr int kListPage = 1000;
// Keeps a server that sends full pages forever from looping the listing; the ceiling is 1000 pages
// of 1000, or 1,000,000 entries.
constexpr int kMaxListPages = 1000;

// A URL for a log line: without its query.
std::string loggable_url(const std::string& url) { return url.substr(0, url.find('?')); }

// Lists names only, so no parameter value reaches the log. The map is sorted, so size and path
// print as "[path, size]".
std::string keys_of(const FormMap& map) {
  std::string out = "[";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out += ", ";
    out += key;
  }
  return out + "]";
}

// Origin and Referer are built from the same configured endpoint, so a change there moves both. No
// Content-Type is set; a caller with a body adds its own.
std::vector<http::Header> browser_headers(const std::string& cookie) {
  const std::string web = http::endpoint("baidu_pan");
  return {{"Cookie", cookie},
          {"User-Agent", std::string(kBrowserAgent)},
          {"Accept", "application/json"},
          {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
          {"Cache-Control", "no-cache"},
          {"Connection", "keep-alive"},
          {"Origin", web},
          {"Referer", web + "/disk/main?_at_=1694654780804"}};
}

// `url` with `params` appended as form-encoded query pairs, before any
// "#fragment" (which is never sent).
Result<std::string> with_query(const std::string& url, const FormMap& params) {
  // Parsing only validates here; the result is built from the original text.
  if (!parse_url(url)) return fail("解析URL失败: relative URL without a base or not an http(s) URL");
  const auto hash = url.find('#');
  std::string out = url.substr(0, hash);
  for (const auto& [key, value] : params) {
    // Picks the separator from what is there: "/p" gets "?a=1" and then "&b=2", "/p?x=1" gets
    // "&a=1", and "/p?" or "/p?x=1&" needs none.
    out += out.find('?') == std::string::npos ? "?" : (out.back() == '?' || out.back() == '&' ? "" : "&");
    out += form_encode(key) + "=" + form_encode(value);
  }
  if (hash != std::string::npos) out += url.substr(hash);
  return out;
}

// A finished exchange with any HTTP status, so callers must test `status` themselves.
struct Reply {
  int status = 0;
  std::string body;
};

// Sends, reads the body as text and prints "<label>: status=…, body=…".
Result<Reply> exchange(const BaiduWebEnv& env, std::chrono::milliseconds timeout, http::Request request,
                       std::string_view label) {
  // Copied because env is const. The limit inside env.http is replaced in every case, by
  // env.timeout when set and otherwise by the calling function's own.
  DriveHttp http_env = env.http;
  http_env.request_timeout = env.timeout.value_or(timeout);
  auto response = drive_send(http_env, std::move(request), "发送请求失败: ");
  if (!response.ok()) return std::move(response).take_error();
  Reply reply{response->status, body_text(*response)};
  log_line(std::string(label) + ": status=" + std::to_string(reply.status) + ", body=" + masked(reply.body));
  return reply;
}

std::string status_failure(std::string_view prefix, const Reply& reply) {
  return std::string(prefix) + "HTTP " + http::status_text(reply.status) + ", 响应: " + reply.body;
}

// The send failure of the upload calls names the upload.
Error upload_send_failure(Error error) {
  // Must equal the prefix that exchange gives drive_send, or the text passes through unchanged.
  // "发送请求失败: X" becomes "发送上传请求失败: X".
  constexpr std::string_view generic = "发送请求失败: ";
  if (error.text.starts_with(generic)) return fail("发送上传请求失败: " + error.text.substr(generic.size()));
  return error;
}

}  // namespace

Result<Json> web_get_bdstoken(const BaiduWebEnv& env, const std::string& cookie) {
  log_line("获取百度网盘bdstoken");
  http::Request request;
  // The value is a JSON array, whose quotes and brackets must be encoded to stand in a query.
  request.url = http::endpoint("baidu_pan") + "/api/gettemplatevariable?clienttype=0&app_id=250528&web=1&fields=" +
                form_encode(R"(["bdstoken","token"])");
  log_line("bdstoken请求URL: " + loggable_url(request.url));
  request.headers = browser_headers(cookie);
  auto reply = exchange(env, std::chrono::seconds(30), std::move(request), "bdstoken响应");
  if (!reply.ok()) return std::move(reply).take_error();
  // Checked before parsing, because an error page need not be JSON and the parser's complaint
  // would hide the status.
  if (!is_success(reply->status)) return fail(status_failure("bdstoken请求失败: ", *reply));
  // Only the JSON syntax is checked; an error code inside the reply is left to the caller.
  return parse_reply(reply->body, "bdstoken响应解析失败: ");
}

Result<Json> web_precreate(const BaiduWebEnv& env, const std::string& url, const FormMap& params,
                           const FormMap& data, const std::string& cookie) {
  log_line("百度网盘预创建上传: url=" + loggable_url(url));
  log_line("URL参数: " + keys_of(params));
  log_line("POST数据: " + keys_of(data));
  auto target = with_query(url, params);
  if (!target.ok()) return std::move(target).take_error();
  std::string body;
  for (const auto& [key, value] : data) {
    if (!body.empty()) body += '&';
    // Encoding the value keeps "a&b" as "a%26b", so it cannot split into a second pair.
    body += key + "=" + percent_encode(value);
  }
  // Logged before `target` is moved into the request below.
  log_line("最终URL: " + loggable_url(*target));

  http::Request request;
  request.method = "POST";
  request.url = std::move(*target);
  request.headers = browser_headers(cookie);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = std::move(body);
  auto reply = exchange(env, std::chrono::seconds(30), std::move(request), "预创建响应");
  if (!reply.ok()) return std::move(reply).take_error();
  if (!is_success(reply->status)) return fail(status_failure("预创建请求失败: ", *reply));
  return parse_reply(reply->body, "预创建响应解析失败: ");
}

Result<bool> web_upload_chunk(const BaiduWebEnv& env, const std::vector<std::uint8_t>& chunk, std::uint32_t partseq,
                              const std::string& uploadid, const std::string& cookie) {
  log_line("上传百度网盘分片: partseq=" + std::to_string(partseq) + ", uploadid=" + uploadid +
      ", 数据大小=" + std::to_string(chunk.size()));
  http::Request request;
  request.method = "POST";
  request.url = http::endpoint("baidu_pcs_upload") +
                "/rest/2.0/pcs/superfile2?method=upload&type=tmpfile&path=%2F&uploadid=" + uploadid +
                "&partseq=" + std::to_string(partseq);
  request.headers = {{"Cookie", cookie},
                     {"User-Agent", std::string(kChunkAgent)},
                     {"Referer", http::endpoint("baidu_pan") + "/"}};
  // The HTTP client gets the slice as a form part here, unlike web_upload_file_content, which
  // writes its multipart body by hand. The bytes are copied, so slice and request are in memory
  // together.
  request.form.push_back(http::FormPart{"file", std::nullopt, "application/octet-stream",
                                        std::string(chunk.begin(), chunk.end()), {}});
  auto reply = exchange(env, std::chrono::seconds(300), std::move(request), "上传分片响应");
  if (!reply.ok()) return upload_send_failure(std::move(reply).take_error());
  if (!is_success(reply->status)) return fail(status_failure("上传分片失败: ", *reply));
  // Only a reply that names the stored slice's digest means the slice arrived.
  const Json parsed = Json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
  // A body that is not JSON, or not an object, also yields no value here, so such replies share
  // the missing-md5 error below.
  const auto md5 = string_member(parsed, "md5");
  if (!md5 || md5->empty()) return fail("上传分片失败: 响应缺少 md5 - " + reply->body);
  // Dumping as JSON quotes the digest and escapes control characters, which keeps the log entry on
  // one line.
  log_line("分片上传成功, MD5: " + Json(*md5).dump());
  return true;
}

Result<Json> web_upload_file_content(const BaiduWebEnv& env, const std::vector<std::uint8_t>& data,
                                     const FormMap& params, const std::string& cookie) {
  log_line("上传百度网盘文件内容: 数据大小=" + std::to_string(data.size()));
  log_line("上传参数: " + keys_of(params));
  auto target = with_query(http::endpoint("baidu_pcs_upload_node") + "/rest/2.0/pcs/superfile2", params);
  if (!target.ok()) return std::move(target).take_error();

  // The header names the boundary as it is, while each delimiter in the body puts two more dashes
  // before it; both must use the same text.
  const std::string boundary(kBoundary);
  std::string body;
  // The framing around the data takes 192 bytes, so 256 spare ones avoid a reallocation that would
  // copy the whole file.
  body.reserve(data.size() + 256);
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n";
  // The empty line ends the part's headers; whatever follows is file content.
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body.append(data.begin(), data.end());
  // This first line break belongs to the delimiter, not to the file, and the two closing dashes
  // mark the last part.
  body += "\r\n--" + boundary + "--\r\n";

  http::Request request;
  request.method = "POST";
  request.url = std::move(*target);
  request.headers = {{"Cookie", cookie},
                     {"User-Agent", std::string(kBrowserAgent)},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary},
                     {"Sec-Fetch-Site", "same-site"},
                     {"Referer", http::endpoint("baidu_pan") + "/"}};
  request.body = std::move(body);
  auto reply = exchange(env, std::chrono::seconds(300), std::move(request), "上传文件内容响应");
  if (!reply.ok()) return upload_send_failure(std::move(reply).take_error());
  if (!is_success(reply->status)) return fail(status_failure("文件内容上传失败: ", *reply));
  Json parsed = Json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
  // Presence of `md5` is enough here, whatever its type or value; web_upload_chunk wants a
  // non-empty string.
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("md5")) {
    return fail("文件内容上传失败: 响应格式错误 - " + reply->body);
  }
  log_line("文件内容上传成功");
  return parsed;
}

Result<Json> web_file_list(const BaiduWebEnv& env, const std::string& path, const std::string& cookie) {
  Json files = Json::array();
  // An empty path lists the root.
  const std::string dir = path.empty() ? "/" : path;
  for (int page = 1; page <= kMaxListPages; ++page) {
    http::Request request;
    request.url = http::endpoint("baidu_pan") + "/api/list?clienttype=0&app_id=250528&web=1&order=name&desc=0&dir=" +
                  form_encode(dir) + "&num=" + std::to_string(kListPage) + "&page=" + std::to_string(page);
    request.headers = browser_headers(cookie);
    auto reply = exchange(env, std::chrono::seconds(30), std::move(request), "文件列表响应");
    // A failure on a later page discards the entries already gathered, so a partial list is not
    // passed off as a full one.
    if (!reply.ok()) return std::move(reply).take_error();
    if (!is_success(reply->status)) return fail(status_failure("文件列表请求失败: ", *reply));
    auto parsed = parse_reply(reply->body, "文件列表响应解析失败: ");
    if (!parsed.ok()) return std::move(parsed).take_error();
    // A reply that is not an object counts as one without errno and is reported as -1.
    const auto errno_it = parsed->is_object() ? parsed->find("errno") : parsed->end();
    // The type is tested before get, which would throw on a string; an errno of "0" in quotes is
    // therefore a failure.
    const bool errno_zero = errno_it != parsed->end() && errno_it->is_number_integer() && errno_it->get<std::int64_t>() == 0;
    if (!errno_zero) {
      const std::string code = errno_it != parsed->end() ? errno_it->dump() : "-1";
      return fail("文件列表请求失败: errno=" + code + ", 响应: " + reply->body);
    }
    const auto entries = parsed->find("list");
    // A successful reply without a list ends the listing with what has been collected.
    if (entries == parsed->end() || !entries->is_array()) break;
    for (const auto& entry : *entries) files.push_back(entry);
    // With 2300 entries the pages hold 1000, 1000 and 300, and the third stops the loop. Exactly
    // 2000 entries take a third, empty page to find the end.
    if (entries->size() < static_cast<std::size_t>(kListPage)) break;
  }
  return Json{{"success", true}, {"files", std::move(files)}};
}

// The empty environment means the default transport and no override, so each call keeps its own
// time limit; the commands below do the same.
Result<Json> get_baidu_bdstoken(std::string cookie) { return web_get_bdstoken({}, cookie); }

Result<Json> baidu_precreate_upload(std::string url, FormMap params, FormMap data, std::string cookie) {
  return web_precreate({}, url, params, data, cookie);
}

Result<bool> upload_baidu_chunk(std::vector<std::uint8_t> chunkData, std::uint32_t partseq, std::string uploadid,
                                std::string cookie) {
  return web_upload_chunk({}, chunkData, partseq, uploadid, cookie);
}

Result<Json> upload_baidu_file_content(std::vector<std::uint8_t> fileData, FormMap params, std::string cookie) {
  return web_upload_file_content({}, fileData, params, cookie);
}

Result<Json> get_baidu_file_list(std::string path, std::string cookie) {
  return web_file_list({}, path, cookie);
}

}  // namespace lumdra::drives
