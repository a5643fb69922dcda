// Sealing of secrets for the current user.
//
// Linux stand-in for the Windows data-protection API: AES-256-GCM under a
// random per-user 32-byte key kept in `key_file` (mode 0600, created on first
// use). A sealed blob is: 4-byte magic and version, 12-byte nonce,
// ciphertext, 16-byte tag. A blob sealed under another key, damaged, or not
// a blob at all fails to open. Opening never creates the key: without the
// key file nothing opens. Safe to call from several threads; several
// instances (or processes) on one key file agree on a single key.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::platform {

// Where the application's key lives: "<app folder>/.keys/seal.key". A key
// being created is first written under "seal.key.<6 letters or digits>".
inline constexpr std::string_view kKeyFolderName = ".keys";
inline constexpr std::string_view kKeyFileName = "seal.key";

class ProtectedStorage {
 public:
  explicit ProtectedStorage(std::filesystem::path key_file);

  // Seals bytes; fails with "CryptProtectData 调用失败".
  Result<std::string> protect(std::string_view plain);
  // Opens a sealed blob; fails with "CryptUnprotectData 调用失败".
  Result<std::string> unprotect(std::string_view sealed);

 private:
  // Loads the key, creating it when `create` and it does not exist yet.
  std::optional<std::string> key(bool create);

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<std::string> key_;
};

}  // namespace lumdra::platform
