/*
 * Keeps running digests by id under one mutex, where an exception during hashing sets a flag that
 * later calls check before touching the map.
 */
#include "runtime/hash_sessions.hpp"

#include "base/panic.hpp"

namespace lumdra::runtime {

namespace {

constexpr const char* kLockFailed = "哈希锁失败";
constexpr const char* kNoSession = "哈希会话不存在";

}  // namespace

class HashSessionRegistry::Session : public Md5Sha1 {};

// Defined here because the map's unique_ptr needs the complete Session type to delete it, and the
// header only declares that class.
HashSessionRegistry::HashSessionRegistry() = default;
HashSessionRegistry::~HashSessionRegistry() = default;

HashSessionRegistry& HashSessionRegistry::instance() {
  static HashSessionRegistry registry;
  return registry;
}

Result<void> HashSessionRegistry::feed(const std::string& hash_id, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(kLockFailed);
  try {
    auto& session = sessions_[hash_id];
    if (!session) session = std::make_unique<Session>();
    session->update(bytes);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
  return ok();
}

Result<FileHashes> HashSessionRegistry::take_and_finish(const std::string& hash_id) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(kLockFailed);
  // Taken out before finishing, so a repeated call with this id finds no session.
  auto node = sessions_.extract(hash_id);
  if (node.empty()) return fail(kNoSession);
  try {
    return node.mapped()->finish();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

}  // namespace lumdra::runtime
