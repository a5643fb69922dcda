/*
 * Seals byte strings with AES-256-GCM under a random key kept in a file, and opens them again. A
 * sealed blob holds header, nonce, body and tag in that order, so both directions find each part
 * by offset alone. Sealing may create the key file on first use, while opening only reads an
 * existing one, since a new key could open nothing sealed before. The key stays cached in the
 * object after the first successful load, and the mutex is held for that lookup only, not for the
 * cipher work.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

#include "platform/protected_storage.hpp"

#include "base/write_all.hpp"
#include "base/unique_fd.hpp"

namespace lumdra::platform {

namespace {

constexpr const char* kProtectFailed = "CryptProtectData 调用失败";
constexpr const char* kUnprotectFailed = "CryptUnprotectData 调用失败";

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Magic and format version; also authenticated as associated data.
constexpr std::string_view kHeader{"LDP\x01", 4};
// A blob is this much longer than its plaintext: 4 + 12 + 16 = 32 bytes, so 100 bytes of plaintext
// give 132.
constexpr std::size_t kOverhead = kHeader.size() + kNonceSize + kTagSize;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Reads a whole key file. Empty when it cannot be read; `missing` tells
// whether it does not exist at all.
std::optional<std::string> read_key_file(const std::filesystem::path& path, bool& missing) {
  missing = false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only ENOENT counts as missing. A permission error, for instance, leaves this false, so key()
    // does not go on to create a key.
    missing = errno == ENOENT;
    return std::nullopt;
  }
  // One byte more than a key is asked for, so that an oversized file shows up as 33 bytes read
  // instead of passing as a 32-byte key.
  std::string key(kKeySize + 1, '\0');
  std::size_t have = 0;
  while (have < key.size()) {
    const ssize_t got = ::read(fd.get(), key.data() + have, key.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  // Anything but exactly one key is a damaged file, never silently replaced.
  if (have != kKeySize) return std::nullopt;
  key.resize(kKeySize);
  return key;
}

// Makes the key's folder (0700) and its missing ancestors.
bool make_key_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return true;
  std::error_code ec;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  return errno == EEXIST && std::filesystem::is_directory(folder, ec);
}

// Creates the key file with a fresh random key. The key is written and
// synced under a private temporary name and then hard-linked into place, so
// no reader ever sees a partial file and a concurrent creator's key is never
// overwritten: when another process got there first, its key is used.
std::optional<std::string> create_key_file(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (!make_key_folder(folder)) return std::nullopt;

  std::string key(kKeySize, '\0');
  if (RAND_bytes(bytes_of(key), static_cast<int>(key.size())) != 1) return std::nullopt;

  std::string temp = path.string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  const bool written = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), key).ok() &&
                       ::fsync(fd.get()) == 0;
  const int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
  // Saved at once, because the unlink below may change errno before it is compared with EEXIST.
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (!written) return std::nullopt;
  if (linked != 0) {
    if (link_errno != EEXIST) return std::nullopt;
    bool missing = false;
    return read_key_file(path, missing);
  }
  // Syncing the folder makes the new name itself durable. A failure here is ignored, as the key
  // file is already in place.
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return key;
}

}  // namespace

ProtectedStorage::ProtectedStorage(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

// The caller must hold mutex_, since key_ is read and written here without locking. A failed load
// is not cached, so the next call tries the file again.
std::optional<std::string> ProtectedStorage::key(bool create) {
  if (key_) return key_;
  bool missing = false;
  std::optional<std::string> loaded = read_key_file(key_file_, missing);
  if (!loaded && missing && create) loaded = create_key_file(key_file_);
  if (loaded) key_ = loaded;
  return loaded;
}

Result<std::string> ProtectedStorage::protect(std::string_view plain) {
  std::optional<std::string> k;
  {
    std::lock_guard lock(mutex_);
    k = key(true);
  }
  if (!k) return fail(kProtectFailed);

  std::string blob(kOverhead + plain.size(), '\0');
  blob.replace(0, kHeader.size(), kHeader);
  unsigned char* nonce = bytes_of(blob) + kHeader.size();
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + plain.size();
  // Each blob needs a fresh nonce: GCM loses its protection when one key is used twice with the
  // same nonce.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail(kProtectFailed);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  // EVP lengths are int, hence the size limit. The update without an output buffer feeds in the
  // header as associated data and has to come before the body.
  if (!ctx || plain.size() > static_cast<std::size_t>(INT32_MAX) ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(*k), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kHeader), static_cast<int>(kHeader.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &len, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return fail(kProtectFailed);
  }
  return blob;
}

Result<std::string> ProtectedStorage::unprotect(std::string_view sealed) {
  // The length test comes first so that the subtractions of kOverhead cannot wrap. A blob of
  // exactly 32 bytes passes, with an empty body.
  if (sealed.size() < kOverhead || sealed.substr(0, kHeader.size()) != kHeader ||
      sealed.size() - kOverhead > static_cast<std::size_t>(INT32_MAX)) {
    return fail(kUnprotectFailed);
  }
  std::optional<std::string> k;
  {
    std::lock_guard lock(mutex_);
    k = key(false);
  }
  if (!k) return fail(kUnprotectFailed);

  const std::size_t body_size = sealed.size() - kOverhead;
  const unsigned char* nonce = bytes_of(sealed) + kHeader.size();
  const unsigned char* body = nonce + kNonceSize;
  // A copy, because EVP_CIPHER_CTX_ctrl takes a non-const pointer and `sealed` is read-only.
  std::array<unsigned char, kTagSize> tag{};
  std::copy_n(body + body_size, kTagSize, tag.begin());

  std::string plain(body_size, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  // The tag must be set before the final call, which is where it is checked. Until that succeeds
  // the bytes in `plain` are unverified, so a failure returns none of them.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(*k), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kHeader), static_cast<int>(kHeader.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &len, body, static_cast<int>(body_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + len, &final_len) != 1) {
    return fail(kUnprotectFailed);
  }
  return plain;
}

}  // namespace lumdra::platform
