#include "drives/xunlei/xunlei_tokens.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_requests.hpp"

namespace lumdra::drives::xunlei {
namespace {

constexpr std::string_view kMobileUserAgent =
    "com.xunlei.mvideo/25.0.60 OSVersion/ios17.1.1 ClientVersion/25.0.60 SDKVersion/0.3.15 ProtocolVersion/301 "
    "PlatformVersion/11";

Result<Json> token_post(const DriveHttp& env, std::vector<http::Header> headers, const Json& body,
                              std::string_view label) {
  http::Request request;
  request.method = "POST";
  request.url = account_host() + "/v1/auth/token";
  request.headers = std::move(headers);
  request.body = compact(body);
  auto response = send(env, std::move(request), label);
  if (!response.ok()) return std::move(response).take_error();
  return parse_json(response->body, label);
}

// A signed 64-bit integer member; 0 for anything else.
std::int64_t expires_in(const Json& reply) {
  if (!reply.is_object()) return 0;
  const auto it = reply.find("expires_in");
  if (it == reply.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return 0;
  }
  return it->get<std::int64_t>();
}

}  // namespace

Result<std::string> refresh_token(const std::string& refresh_token, const DriveHttp& env) {
  if (refresh_token.empty()) return fail("refresh_token 为空");
  auto reply = token_post(env,
                          {{"User-Agent", browser_user_agent()},
                           {"Content-Type", "application/json"},
                           {"x-client-id", std::string(kWebClientId)}},
                          Json{{"client_id", kWebClientId},
                                     {"grant_type", "refresh_token"},
                                     {"refresh_token", refresh_token}},
                          "pan token 刷新");
  if (!reply.ok()) return std::move(reply).take_error();
  const std::string access = json_string_field(*reply, "access_token");
  if (access.empty()) return fail("pan token 刷新失败: " + excerpt(*reply, kTokenExcerptChars));
  std::string renewed = json_string_field(*reply, "refresh_token");
  if (renewed.empty()) renewed = refresh_token;
  return compact(Json{{"access_token", access}, {"expires_in", expires_in(*reply)}, {"refresh_token", renewed}});
}

Result<std::string> TokenTrades::trade(const std::string& token, const Send& send) {
  std::unique_lock lock(mutex_);
  if (const auto it = flights_.find(token); it != flights_.end()) {
    const std::shared_ptr<Flight> flight = it->second;
    landed_.wait(lock, [&] { return flight->done; });
    return *flight->answer;
  }
  if (const auto it = answers_.find(token); it != answers_.end()) {
    const std::string known = it->second;
    lock.unlock();
    const std::string next = json_string_field(Json::parse(known, nullptr, false), "refresh_token");
    if (next.empty() || next == token) return known;
    auto further = trade(next, send);
    if (!further.ok()) return known;
    lock.lock();
    answers_[token] = *further;
    return further;
  }
  auto flight = std::make_shared<Flight>();
  flights_[token] = flight;
  lock.unlock();
  Result<std::string> answer = send(token);
  lock.lock();
  if (answer.ok()) {
    if (answers_.emplace(token, *answer).second) order_.push_back(token);
    while (order_.size() > kKeptTrades) {
      answers_.erase(order_.front());
      order_.pop_front();
    }
  }
  flight->answer = answer;
  flight->done = true;
  flights_.erase(token);
  landed_.notify_all();
  return answer;
}

Result<std::string> mobile_token(const std::string& refresh_token, const DriveHttp& env) {
  auto reply = token_post(env, {{"User-Agent", std::string(kMobileUserAgent)}, {"Content-Type", "application/json"}},
                          Json{{"client_id", kMobileClientId},
                                     {"client_secret", mobile_client_secret()},
                                     {"grant_type", "refresh_token"},
                                     {"refresh_token", refresh_token}},
                          "移动 token 兑换");
  if (!reply.ok()) return std::move(reply).take_error();
  const std::string access = json_string_field(*reply, "access_token");
  if (access.empty()) return fail("移动 token 兑换失败: " + excerpt(*reply, kTokenExcerptChars));
  return access;
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<std::string> xunlei_refresh_token(std::string refreshToken) {
  // One record per account host: a token text means nothing at another one.
  static std::mutex mutex;
  static std::map<std::string, xunlei::TokenTrades> by_host;
  xunlei::TokenTrades* trades = nullptr;
  {
    std::lock_guard lock(mutex);
    trades = &by_host[xunlei::account_host()];
  }
  return trades->trade(refreshToken, [](const std::string& token) { return xunlei::refresh_token(token, xunlei::signin_env()); });
}
Result<std::string> xunlei_mobile_token(std::string refreshToken) {
  return xunlei::mobile_token(refreshToken, xunlei::signin_env());
}

}  // namespace lumdra::drives
