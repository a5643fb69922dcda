// Xunlei token renewal: a refresh token traded for a new access token at the
// account host's token endpoint, with the web client identity or with the
// mobile one. No captcha, no device id. The page's command keeps the
// renewals it made (TokenTrades) so that an answer the page lost is not.
//
// xunlei_refresh_token resolves with the compact JSON text of
// {access_token, refresh_token, expires_in} and rejects with
// "refresh_token 为空", "pan token 刷新请求失败: …", "pan token 刷新解析失败: …"
// or "pan token 刷新失败: {first 160 characters of the compact reply}".
// xunlei_mobile_token resolves with the bare access token and rejects with
// "移动 token 兑换请求失败: …", "移动 token 兑换解析失败: …" or
// "移动 token 兑换失败: {reply}". Nothing is logged.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives::xunlei {

Result<std::string> refresh_token(const std::string& refresh_token, const DriveHttp& env);
Result<std::string> mobile_token(const std::string& refresh_token, const DriveHttp& env);

// The renewals this process made, by the refresh token each traded. The
// service rotates the refresh token and refuses a used one, so an answer the
// page never stored (a reload while it was on its way) would lose the
// account's renewal for good. Kept here instead: a trade of a token while
// one of it runs gets that one's answer; a trade of a token already traded
// trades the token its answer holds (following the chain), and answers that
// answer again when the further trade fails. At most kKeptTrades answers,
// the oldest going first. Thread-safe; `send` runs outside the lock.
class TokenTrades {
 public:
  static constexpr std::size_t kKeptTrades = 64;
  // Trades `token` (whose answer is the JSON text of {access_token, refresh_token, …}).
  using Send = std::function<Result<std::string>(const std::string& token)>;
  Result<std::string> trade(const std::string& token, const Send& send);

 private:
  struct Flight {
    bool done = false;
    std::optional<Result<std::string>> answer;
  };
  std::mutex mutex_;
  std::condition_variable landed_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::map<std::string, std::string> answers_;  // traded token -> its answer
  std::deque<std::string> order_;
};

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<std::string> xunlei_refresh_token(std::string refreshToken);
Result<std::string> xunlei_mobile_token(std::string refreshToken);

}  // namespace lumdra::drives
