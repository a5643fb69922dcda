/*
 * Turns millisecond clock values into whole Unix seconds and makes version-4 UUIDs from OpenSSL's
 * random bytes; the hyphenated form is cut from the plain hexadecimal one.
 */
#include "drives/common/signin_sessions.hpp"

#include <openssl/rand.h>

#include <array>

#include "base/hex.hpp"
#include "base/panic.hpp"

namespace lumdra::drives {

std::uint64_t unix_seconds(std::int64_t unix_ms) {
  return unix_ms <= 0 ? 0 : static_cast<std::uint64_t>(unix_ms / 1000);
}

std::string random_uuid_hex() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) panic("random source failed");
  // Byte 6 keeps its low four bits and byte 8 its low six, so 0xFF becomes 0x4F and 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return hex_lower(bytes.data(), bytes.size());
}

std::string random_uuid() {
  const std::string hex = random_uuid_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace lumdra::drives
