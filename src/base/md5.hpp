// MD5 of our own, for the whole-file digests: the same digest as any other,
// but its block function is written for the shortest dependency chain a
// scalar core allows (see md5.cpp), which makes it faster than the crypto
// library's on the machines we measured.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumdra {

class Md5 {
 public:
  using Digest = std::array<unsigned char, 16>;

  // Feeds any number of bytes.
  void update(const void* data, std::size_t size);
  // The digest of everything fed. Call once; the object is spent after it.
  Digest finish();
  // finish() as lower-case hex.
  std::string finish_hex();

 private:
  std::uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::uint64_t length_ = 0;  // bytes fed so far
  unsigned char pending_[64] = {};
  std::size_t pending_size_ = 0;
};

}  // namespace lumdra
