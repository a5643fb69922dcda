#include "drives/xunlei/xunlei_shares.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/log_line.hpp"
#include "base/json_arrays.hpp"
#include "base/url.hpp"
#include "drives/common/upload_support.hpp"

namespace lumdra::drives::xunlei {
namespace {

// A share link for a log line: its query (which may carry the pass code) masked.
std::string loggable_link(std::string_view url) {
  const auto query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, query + 1)) + "***";
}

// The reply for a log line: members that name a pass code or a token, link
// queries, and every occurrence of the pass code masked.
std::string loggable_reply(Json reply, const std::string& pass_code) {
  if (reply.is_object()) {
    for (auto it = reply.begin(); it != reply.end(); ++it) {
      if (!it->is_string()) continue;
      const std::string& key = it.key();
      if (key.find("pass_code") != std::string::npos || key.find("token") != std::string::npos) {
        *it = "***";
      } else if (key.find("url") != std::string::npos) {
        *it = loggable_link(it->get<std::string>());
      }
    }
  }
  std::string text = compact(reply);
  if (!pass_code.empty()) {
    for (auto at = text.find(pass_code); at != std::string::npos; at = text.find(pass_code, at + 3)) {
      text.replace(at, pass_code.size(), "***");
    }
  }
  return excerpt_text(text, 600);
}

// The reply body as text whatever the status.
Result<std::string> body_of(const DriveAuth& auth, http::Request request, std::string_view label) {
  auto response = send(auth.env, std::move(request), label);
  if (!response.ok()) return std::move(response).take_error();
  return body_text(*response);
}

}  // namespace

void to_json(Json& j, const CreateShareResult& r) {
  j = Json{{"success", r.success},
           {"message", r.message ? Json(*r.message) : Json()},
           {"share_id", r.share_id},
           {"share_url", r.share_url},
           {"pass_code", r.pass_code}};
}

std::string pass_code_from_url(std::string_view url) {
  const auto at = url.find("pwd=");
  if (at == std::string_view::npos) return "";
  const std::string_view rest = url.substr(at + 4);
  return std::string(rest.substr(0, rest.find('&')));
}

Result<CreatedShare> post_share(const DriveAuth& auth, const ShareRequest& request, ShareLog log) {
  auto captcha = drive_captcha(auth, "post:/drive/v1/share");
  if (!captcha.ok()) return std::move(captcha).take_error();
  const Json body = {
      {"expiration_days", request.expiration_days.empty() ? "-1" : request.expiration_days},
      {"file_ids", json_string_array(request.file_ids)},
      {"params", {{"WithPassCodeInLink", "true"}, {"share_file_order", "MODIFY_TIME_DESC"}, {"subscribe_push", "false"}}},
      {"restore_limit", request.restore_limit.empty() ? "-1" : request.restore_limit},
      {"share_to", "copy"},
      {"title", request.title.empty() ? "Lumdra 分享" : request.title},
  };
  if (log == ShareLog::logged) log_line("[xunlei_create_share] 请求体: " + compact(body));
  auto response = send(auth.env,
                       drive_request(auth, "POST", drive_api_host() + "/drive/v1/share", *captcha,
                                     ContentType::leading, body),
                       "share ");
  if (!response.ok()) return std::move(response).take_error();
  auto reply = parse_json(response->body, "share ");
  if (!reply.ok()) return std::move(reply).take_error();

  CreatedShare share;
  share.share_url = json_string_field(*reply, "share_url");
  share.share_id = json_string_field(*reply, "share_id");
  share.pass_code = json_string_field(*reply, "pass_code");
  if (share.pass_code.empty() && !share.share_url.empty()) share.pass_code = pass_code_from_url(share.share_url);
  if (log == ShareLog::logged) {
    log_line("[xunlei_create_share] 响应: " + loggable_reply(*reply, share.pass_code));
    log_line("[xunlei_create_share] share_id=" + share.share_id + " share_url=" + loggable_link(share.share_url) +
             " pass_code=" + (share.pass_code.empty() ? "" : "***"));
  }
  share.reply = compact(*reply);
  return share;
}

Result<CreateShareResult> create_share(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                       const std::vector<std::string>& file_ids, const std::string& expiration_days,
                                       const std::string& restore_limit, const std::string& title) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto share = post_share(auth, {file_ids, expiration_days, restore_limit, title}, ShareLog::logged);
  if (!share.ok()) return std::move(share).take_error();
  if (share->share_url.empty()) return fail("创建分享失败: " + excerpt_text(share->reply, kDriveExcerptChars));
  CreateShareResult result;
  result.share_id = std::move(share->share_id);
  result.share_url = std::move(share->share_url);
  result.pass_code = std::move(share->pass_code);
  return result;
}

Result<std::string> my_shares(const DriveHttp& env, std::string access_token, const std::string& device_id,
                              const std::string& page_token) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto captcha = drive_captcha(auth, "get:/drive/v1/share/list");
  if (!captcha.ok()) return std::move(captcha).take_error();
  const std::string url = drive_api_host() + "/drive/v1/share/list?page_token=" + percent_encode(page_token) +
                          "&thumbnail_size=SIZE_SMALL&limit=100&space=";
  return body_of(auth, drive_request(auth, "GET", url, *captcha, ContentType::leading), "share/list ");
}

Result<std::string> cancel_shares(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                  const std::vector<std::string>& share_ids) {
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  auto captcha = drive_captcha(auth, "post:/drive/v1/share:batchDelete");
  if (!captcha.ok()) return std::move(captcha).take_error();
  const Json body = {{"ids", json_string_array(share_ids)}, {"space", ""}};
  return body_of(auth,
                 drive_request(auth, "POST", drive_api_host() + "/drive/v1/share:batchDelete", *captcha,
                               ContentType::leading, body),
                 "share:batchDelete ");
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::CreateShareResult> xunlei_create_share(std::string accessToken, std::string deviceId,
                                                      std::vector<std::string> fileIds, std::string expirationDays,
                                                      std::string restoreLimit, std::string title) {
  return xunlei::create_share(xunlei::drive_env(), std::move(accessToken), deviceId, fileIds, expirationDays,
                              restoreLimit, title);
}
Result<std::string> xunlei_my_shares(std::string accessToken, std::string deviceId, std::string pageToken) {
  return xunlei::my_shares(xunlei::drive_env(), std::move(accessToken), deviceId, pageToken);
}
Result<std::string> xunlei_cancel_shares(std::string accessToken, std::string deviceId,
                                         std::vector<std::string> shareIds) {
  return xunlei::cancel_shares(xunlei::drive_env(), std::move(accessToken), deviceId, shareIds);
}

}  // namespace lumdra::drives
