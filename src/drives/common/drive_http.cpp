/*
 * Sends drive requests and reads JSON replies, reporting bad input as values instead of
 * exceptions. A transport failure becomes a prefixed error, but an HTTP error status is passed on
 * for the caller to judge.
 */
#include "drives/common/drive_http.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace lumdra::drives {

std::int64_t system_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Result<http::Response> drive_send(const DriveHttp& env, http::Request request, std::string_view prefix) {
  // Replaces any limit the caller had put on the request.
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

std::int64_t integer_or_minus_one(const Json& object, std::string_view key) {
  if (!object.is_object()) return -1;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return -1;
  // The parser stores non-negative numbers as unsigned; one above 9223372036854775807 would turn
  // negative in the conversion below.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return it->get<std::int64_t>();
}

// substr stops at the end of shorter text, so an empty one gives "***".
std::string masked(std::string_view secret) { return std::string(secret.substr(0, 4)) + "***"; }

}  // namespace lumdra::drives
