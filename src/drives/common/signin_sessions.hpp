// Sign-in session stores and the random ids of their sessions.
//
// A store is one process-wide map from session id to what a start command
// kept for its checks, behind one lock held only for one purge-and-insert or
// one lookup, never across a request. Ids of one store are unknown to the
// others.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lumdra::drives {

// Whole Unix seconds of `unix_ms`; 0 before 1970.
std::uint64_t unix_seconds(std::int64_t unix_ms);

// 16 bytes of the operating system's random source with the version-4 and
// variant bits set, as 32 lower-case hexadecimal digits. Panics when the
// random source fails.
std::string random_uuid_hex();
// The same in the canonical hyphenated 8-4-4-4-12 form (36 characters).
std::string random_uuid();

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

  // Forgets the session kept under `id`, if any.
  void remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    sessions_.erase(id);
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
