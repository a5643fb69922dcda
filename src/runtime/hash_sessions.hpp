// HashSessionRegistry: the process-wide hash sessions, keyed by the id the
// page chooses. A session is a running MD5 and a running SHA-1 fed with the
// same bytes in the same order; it keeps only the digest states.
//
// A feed on an unknown id opens a session; take_and_finish removes it, so a
// finished id can be fed again as a new session. There is no limit and no
// expiry. One mutex serialises every feed and finish, and a feed holds it
// while hashing its bytes. Should hashing fail while the lock is held (a
// panic or other exception, which still propagates to the caller), the
// registry is unusable for the rest of the process: every later call fails
// with "哈希锁失败".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "base/digests.hpp"

namespace lumdra::runtime {

class HashSessionRegistry {
 public:
  HashSessionRegistry();
  ~HashSessionRegistry();
  HashSessionRegistry(const HashSessionRegistry&) = delete;
  HashSessionRegistry& operator=(const HashSessionRegistry&) = delete;

  // The process-wide registry, created on first use.
  static HashSessionRegistry& instance();

  // Appends `bytes` to the session `hash_id`, opening it when the id is new.
  // Fails with "哈希锁失败" when the registry is unusable.
  Result<void> feed(const std::string& hash_id, std::string_view bytes);

  // Removes the session and finalises its digests. Fails with
  // "哈希会话不存在" when there is none, "哈希锁失败" when unusable.
  Result<FileHashes> take_and_finish(const std::string& hash_id);

 private:
  class Session;

  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::unordered_map<std::string, std::unique_ptr<Session>> sessions_;
};

}  // namespace lumdra::runtime
