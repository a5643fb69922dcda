#include "drives/common/signin_sessions.hpp"

#include <openssl/rand.h>

#include <array>

#include <nlohmann/json.hpp>

#include "base/hex.hpp"
#include "base/panic.hpp"

namespace lumdra::drives {

std::int64_t system_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::uint64_t unix_seconds(std::int64_t unix_ms) {
  return unix_ms <= 0 ? 0 : static_cast<std::uint64_t>(unix_ms / 1000);
}

std::string random_uuid_hex() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) panic("random source failed");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return hex_lower(bytes.data(), bytes.size());
}

std::string random_uuid() {
  const std::string hex = random_uuid_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Result<http::Response> signin_send(const SigninEnv& env, http::Request request, std::string_view prefix) {
  request.timeout = env.request_timeout;
  http::Outcome outcome = env.send(request);
  if (!outcome.ok()) return fail(std::string(prefix) + outcome.failure.message);
  return std::move(*outcome.response);
}

Result<Json> parse_reply(std::string_view text, std::string_view prefix) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(std::string(prefix) + e.what());
  }
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string masked(std::string_view secret) { return std::string(secret.substr(0, 4)) + "***"; }

}  // namespace lumdra::drives
