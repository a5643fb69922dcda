// Sign-in session stores and what every sign-in flow shares: random ids, the
// wall clock, and the way a flow sends its requests.
//
// A store is one process-wide map from session id to what a start command
// kept for its checks, behind one lock held only for one purge-and-insert or
// one lookup, never across a request. Ids of one store are unknown to the
// others.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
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

// Whole Unix seconds of `unix_ms`; 0 before 1970.
std::uint64_t unix_seconds(std::int64_t unix_ms);

// 16 bytes of the operating system's random source with the version-4 and
// variant bits set, as 32 lower-case hexadecimal digits. Panics when the
// random source fails.
std::string random_uuid_hex();
// The same in the canonical hyphenated 8-4-4-4-12 form (36 characters).
std::string random_uuid();

// What a sign-in flow needs from outside. The commands use the defaults;
// tests shorten the time-out, fix the clock or send through a test CA.
struct SigninEnv {
  UnixClock unix_ms = system_unix_ms;
  // Sends one request (never throws for transport faults).
  std::function<http::Outcome(const http::Request&)> send = [](const http::Request& r) { return http::perform(r); };
  // Total time limit of every request, redirects included.
  std::chrono::milliseconds request_timeout{30000};
};

// Sends `request` with the environment's time-out; a transport failure
// becomes `prefix` + the client's description.
Result<http::Response> signin_send(const SigninEnv& env, http::Request request, std::string_view prefix);

// The JSON value of `text`; otherwise `prefix` + the parser's description.
Result<Json> parse_reply(std::string_view text, std::string_view prefix);

// The string member `key` of an object, if there is one.
std::optional<std::string> string_member(const Json& object, std::string_view key);

// A secret as it may appear in a log line: its first 4 characters and "***".
std::string masked(std::string_view secret);

// A session record carries `std::uint64_t created_at` (Unix seconds).
template <class Session>
class SessionStore {
 public:
  // Sessions this old or older are removed by the next keep.
  static constexpr std::uint64_t kMaxAgeSeconds = 600;

  enum class Found { yes, no, unusable };
  struct Lookup {
    Found found = Found::no;
    std::optional<Session> session;  // a copy, set when found
  };

  // Removes every session whose age at `now_seconds` is kMaxAgeSeconds or
  // more, then keeps `session` under `id`. Never fails towards the caller: a
  // broken store keeps nothing.
  void keep(const std::string& id, Session session, std::uint64_t now_seconds) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    try {
      std::erase_if(sessions_, [&](const auto& entry) {
        const std::uint64_t created = entry.second.created_at;
        const std::uint64_t age = now_seconds > created ? now_seconds - created : 0;
        return age >= kMaxAgeSeconds;
      });
      sessions_.insert_or_assign(id, std::move(session));
    } catch (...) {
      broken_ = true;
    }
  }

  // A copy of the session kept under `id`. Never removes or changes it.
  Lookup find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    if (broken_) return {Found::unusable, std::nullopt};
    try {
      const auto it = sessions_.find(id);
      if (it == sessions_.end()) return {Found::no, std::nullopt};
      return {Found::yes, it->second};
    } catch (...) {
      broken_ = true;
      return {Found::unusable, std::nullopt};
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  // Set when an operation failed half-way under the lock; stays set.
  mutable bool broken_ = false;
};

}  // namespace lumdra::drives
