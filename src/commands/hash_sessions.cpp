/*
 * Keeps a running MD5 and SHA-1 for each byte stream, named by an id, so that a stream can be
 * hashed piece by piece. The first feed of an id creates its session and later ones extend it;
 * take_and_finish removes the session and renders both digests. One mutex covers both calls, the
 * hashing included. An exception while hashing poisons the registry, and later calls then fail.
 */
#include "commands/hash_sessions.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/hex.hpp"
#include "base/panic.hpp"

namespace lumdra::commands {

namespace {

constexpr const char* kLockFailed = "哈希锁失败";
constexpr const char* kNoSession = "哈希会话不存在";

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxFree>;

CtxPtr new_digest(const EVP_MD* md) {
  CtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) panic("digest init failed");
  return ctx;
}

std::string finish_hex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Finishing ends the context's use: it takes no more bytes unless it is initialised again. The
  // size becomes 16 for MD5 and 20 for SHA-1, so 32 or 40 hex digits.
  if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) panic("digest final failed");
  return hex_lower(digest, size);
}

}  // namespace

class HashSessionRegistry::Session {
 public:
  Session() : md5_(new_digest(EVP_md5())), sha1_(new_digest(EVP_sha1())) {}

  void update(std::string_view bytes) {
    // Pieces of at most 4,294,967,295 bytes per update.
    constexpr std::size_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();
    while (!bytes.empty()) {
      // 5,000,000,000 bytes go in as 4,294,967,295 and then 705,032,705.
      const std::size_t n = std::min(bytes.size(), kMaxPiece);
      if (EVP_DigestUpdate(md5_.get(), bytes.data(), n) != 1 ||
          EVP_DigestUpdate(sha1_.get(), bytes.data(), n) != 1) {
        panic("digest update failed");
      }
      bytes.remove_prefix(n);
    }
  }

  FileHashes finish() { return FileHashes{finish_hex(md5_.get()), finish_hex(sha1_.get())}; }

 private:
  CtxPtr md5_;
  CtxPtr sha1_;
};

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
    // A new id gets a null pointer here, which the next line fills. An empty first piece therefore
    // still creates a session.
    auto& session = sessions_[hash_id];
    if (!session) session = std::make_unique<Session>();
    session->update(bytes);
  } catch (...) {
    // One digest may have taken the piece and the other not, so no later result could be relied
    // on.
    poisoned_ = true;
    throw;
  }
  return ok();
}

Result<FileHashes> HashSessionRegistry::take_and_finish(const std::string& hash_id) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(kLockFailed);
  // The session leaves the map before it is finished, so it cannot be finished twice; a later feed
  // of the same id starts afresh.
  auto node = sessions_.extract(hash_id);
  if (node.empty()) return fail(kNoSession);
  try {
    return node.mapped()->finish();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

}  // namespace lumdra::commands
