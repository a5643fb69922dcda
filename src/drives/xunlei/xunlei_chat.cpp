/*
 * Relays one request, shaped by the caller, to the chat host. The cleaned path goes both into the
 * captcha action and into the URL, so what is signed and what is requested agree. A failed captcha
 * step or send ends the call with that error; a reply that arrives is handed back as text without
 * judging it.
 */
#include "drives/xunlei/xunlei_chat.hpp"

#include <nlohmann/json.hpp>

#include "drives/common/upload_support.hpp"
#include "drives/xunlei/xunlei_requests.hpp"

namespace lumdra::drives::xunlei {

Result<std::string> chitchat_request(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                     const std::string& method, const std::string& path, const std::string& query,
                                     const std::string& body) {
  // Read before the next line moves the token away.
  const std::string user_id = user_id_from_access_token(access_token);
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);
  // For an empty path or one made of slashes the search gives npos; the clamp to size() turns that
  // into "" where substr would throw. "//a/b" becomes "a/b".
  const std::string relative = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  std::string upper = method;
  std::string lower = method;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The action takes the lower-case method and leaves the query out: "POST" with "/x" is signed as
  // "post:/chitchat/x".
  auto captcha = drive_captcha(auth, lower + ":/chitchat/" + relative);
  if (!captcha.ok()) return std::move(captcha).take_error();

  const std::string rest = query.substr(std::min(query.find_first_not_of('?'), query.size()));
  std::string url = chat_host() + "/chitchat/" + relative;
  if (!rest.empty()) url += "?" + rest;

  const bool post = upper == "POST";
  http::Request request;
  request.method = post ? "POST" : "GET";
  request.url = std::move(url);
  drive_api_headers(request, auth.access_token, auth.device_id, *captcha, ContentType::leading, user_id);
  if (post) {
    Json parsed = Json::parse(body, nullptr, false);
    // Parsing runs without exceptions, so bad text, the empty one included, arrives here as a
    // discarded value.
    if (parsed.is_discarded()) parsed = Json::object();
    request.body = compact(parsed);
  }
  auto response = send(env, std::move(request), "chitchat ");
  if (!response.ok()) return std::move(response).take_error();
  return body_text(*response);
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<std::string> xunlei_chitchat_request(std::string accessToken, std::string deviceId, std::string method,
                                            std::string path, std::string query, std::string body) {
  return xunlei::chitchat_request(xunlei::drive_env(), std::move(accessToken), deviceId, method, path, query, body);
}

}  // namespace lumdra::drives
