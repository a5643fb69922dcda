/*
 * Hashes a byte stream with MD5 and SHA-1 together, either piece by piece on the caller's thread
 * or, for a stream that can be pulled, through a ring of buffers that the caller fills and two
 * worker threads consume. In the ring, one mutex guards the counters, sizes, end flag and errors
 * while the threads run; buffer contents are touched outside it, and the counters decide who may
 * use a slot. One condition variable serves the waits in both directions. A worker's exception is
 * kept and rethrown on the calling thread after both have joined.
 */
#include "base/digests.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "base/md5.hpp"
#include "base/panic.hpp"

namespace lumdra {

namespace {

struct CtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_MD_CTX, CtxFree>;

CtxPtr new_digest(const EVP_MD* md) {
  CtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) panic("digest init failed");
  return ctx;
}

// Ends the digest, so the context takes no more updates. The library reports the real length:
// SHA-1's 20 bytes become 40 digits.
std::string finish_hex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) panic("digest final failed");
  return hex_lower(digest, size);
}

// A size of 5,000,000,000 is fed as 4,294,967,295 and then 705,032,705 bytes; splitting does not
// change a running digest.
void update_digest(EVP_MD_CTX* ctx, const char* data, std::size_t size) {
  constexpr std::size_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();
  while (size > 0) {
    const std::size_t n = std::min(size, kMaxPiece);
    if (EVP_DigestUpdate(ctx, data, n) != 1) panic("digest update failed");
    data += n;
    size -= n;
  }
}

}  // namespace

std::optional<FileHashes> md5_sha1_two_threads(const ReadInto& read, std::size_t chunk, std::size_t slots) {
  // Zero slots would make the slot index divide by zero, and a zero capacity would leave `read` no
  // room for a byte.
  chunk = std::max<std::size_t>(chunk, 1);
  slots = std::max<std::size_t>(slots, 1);
  // Filled before use: no need to clear them.
  std::vector<std::unique_ptr<char[]>> buffers;
  for (std::size_t i = 0; i < slots; ++i) buffers.push_back(std::make_unique_for_overwrite<char[]>(chunk));
  std::vector<std::size_t> sizes(slots);

  // Chunk n sits in slot n % slots; the reader reuses a slot once both
  // digests have taken the chunk in it.
  std::mutex mutex;
  std::condition_variable changed;
  // Counts of chunks published and taken. With 4 slots, produced 6 and taken {5, 2}, the gap to
  // the slower digest is 4, so the reader waits; once that digest takes chunk 2, its slot 2 is
  // free for chunk 6.
  std::uint64_t produced = 0;
  bool ended = false;
  std::uint64_t taken[2] = {0, 0};
  std::exception_ptr errors[2];

  // `feed(data, size)` takes each chunk in turn.
  const auto digest = [&](int which, const auto& feed) {
    try {
      for (std::uint64_t next = 0;; ++next) {
        std::size_t slot = 0, size = 0;
        {
          std::unique_lock lock(mutex);
          // Waking on `ended` drops nothing: the return below also needs `next` to have reached
          // `produced`, so published chunks are drained first.
          changed.wait(lock, [&] { return next < produced || ended; });
          if (next >= produced) return;
          slot = static_cast<std::size_t>(next % slots);
          size = sizes[slot];
        }
        // Runs unlocked so both digests and the reader can overlap. The reader cannot refill this
        // slot until `taken` is raised below.
        feed(buffers[slot].get(), size);
        {
          std::lock_guard lock(mutex);
          taken[which] = next + 1;
        }
        changed.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      errors[which] = std::current_exception();
      // Never holds the reader back again.
      taken[which] = std::numeric_limits<std::uint64_t>::max();
      changed.notify_all();
    }
  };

  // Declared outside the threads' scope, because the threads use both by reference until they
  // join.
  Md5 md5;
  CtxPtr sha1 = new_digest(EVP_sha1());
  bool failed = false;
  {
    std::jthread md5_thread([&] { digest(0, [&](const char* data, std::size_t size) { md5.update(data, size); }); });
    std::jthread sha1_thread(
        [&] { digest(1, [&](const char* data, std::size_t size) { update_digest(sha1.get(), data, size); }); });
    try {
      for (;;) {
        std::size_t slot = 0;
        {
          std::unique_lock lock(mutex);
          // A failed digest's count is the maximum, so the other one's is the minimum; the error
          // terms end the wait even when both have failed.
          changed.wait(lock, [&] { return produced - std::min(taken[0], taken[1]) < slots || errors[0] || errors[1]; });
          if (errors[0] || errors[1]) break;
          slot = static_cast<std::size_t>(produced % slots);
        }
        const std::ptrdiff_t got = read(buffers[slot].get(), chunk);
        if (got <= 0) {
          failed = got < 0;
          break;
        }
        {
          std::lock_guard lock(mutex);
          // The cap keeps the digests within the buffer. The size is stored under the same lock
          // that publishes the chunk, so no digest sees one without the other.
          sizes[slot] = std::min(static_cast<std::size_t>(got), chunk);
          ++produced;
        }
        changed.notify_all();
      }
    } catch (...) {
      // Without the flag, the digests would sleep on and the joins during unwinding would never
      // return.
      std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
      throw;  // the threads join as they go out of scope
    }
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
  // Both threads have joined, so no lock is needed. A digest's exception takes precedence over a
  // failed read, and MD5's over SHA-1's.
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  if (failed) return std::nullopt;
  return FileHashes{md5.finish_hex(), finish_hex(sha1.get())};
}

struct Md5Sha1::State {
  Md5 md5;
  CtxPtr sha1 = new_digest(EVP_sha1());
};

Md5Sha1::Md5Sha1() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, as unique_ptr needs to delete it. A moved-from object has
// no state: only assign to it or destroy it.
Md5Sha1::~Md5Sha1() = default;
Md5Sha1::Md5Sha1(Md5Sha1&&) noexcept = default;
Md5Sha1& Md5Sha1::operator=(Md5Sha1&&) noexcept = default;

void Md5Sha1::update(std::string_view bytes) {
  constexpr std::size_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kMaxPiece);
    state_->md5.update(bytes.data(), n);
    if (EVP_DigestUpdate(state_->sha1.get(), bytes.data(), n) != 1) panic("digest update failed");
    bytes.remove_prefix(n);
  }
}

FileHashes Md5Sha1::finish() { return FileHashes{state_->md5.finish_hex(), finish_hex(state_->sha1.get())}; }

void to_json(Json& j, const FileHashes& hashes) { j = Json{{"md5", hashes.md5}, {"sha1", hashes.sha1}}; }

}  // namespace lumdra
