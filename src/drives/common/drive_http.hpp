// The drives' HTTP toolkit: how a drive command sends its requests (the
// transport, the total time-out and the wall clock, all injectable), reads a
// JSON reply and shows a secret in a log line. Sign-in, uploads, the object
// store and folder statistics use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "http/curl_client.hpp"

namespace lumdra::drives {

// Unix time in milliseconds; may read before 1970 (negative).
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_ms();

// What a drive command's requests need from outside. The commands use the
// defaults; tests shorten the time-out, fix the clock or send through a test CA.
struct DriveHttp {
  UnixClock unix_ms = system_unix_ms;
  // Sends one request (never throws for transport faults).
  std::function<http::Outcome(const http::Request&)> send = [](const http::Request& r) { return http::perform(r); };
  // Total time limit of every request, redirects included.
  std::chrono::milliseconds request_timeout{30000};
};

// Sends `request` with the environment's time-out; a transport failure
// becomes `prefix` + the client's description.
Result<http::Response> drive_send(const DriveHttp& env, http::Request request, std::string_view prefix);

// The JSON value of `text`; otherwise `prefix` + the parser's description.
Result<Json> parse_reply(std::string_view text, std::string_view prefix);

// The string member `key` of an object, if there is one.
std::optional<std::string> string_member(const Json& object, std::string_view key);

// The integer member `key` of an object; -1 when missing, not an integer or
// past 64 signed bits.
std::int64_t integer_or_minus_one(const Json& object, std::string_view key);

// A secret as it may appear in a log line: its first 4 characters and "***".
std::string masked(std::string_view secret);

}  // namespace lumdra::drives
