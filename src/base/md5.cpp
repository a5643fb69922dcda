#include "base/md5.hpp"

#include <bit>
#include <cstring>

#include "base/hex.hpp"

namespace lumdra {

namespace {

using u32 = std::uint32_t;

u32 load_le32(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
  } else {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
  }
}

void store_le32(unsigned char* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Stops the compiler from reassociating the sum it is applied to: the order
// of the additions below is the point of this file.
#if defined(__GNUC__) || defined(__clang__)
#define LUMDRA_MD5_ORDER(x) __asm__("" : "+r"(x))
#else
#define LUMDRA_MD5_ORDER(x) (void)0
#endif

// Each step is a = b + rotl(a + K + M + f(b, c, d), s), and the new a is the
// next step's b, so the chain from b to the new a bounds the speed. The
// constant and message word are added to a first, while b is still being
// computed. For the second round, f = (b & d) | (c & ~d) whose halves never
// share a bit, so it is an addition, and the half without b joins a early:
// b -> and -> add -> rotate -> add is one operation shorter than with the
// usual or/xor forms. The other rounds use the forms with the fewest
// operations after b: d ^ (b & (c ^ d)), b ^ (c ^ d) and c ^ (b | ~d).
#define LUMDRA_MD5_F(a, b, c, d, m, s, k) \
  a += (k) + (m);                         \
  a += d ^ (b & (c ^ d));                 \
  a = std::rotl(a, s) + b;
#define LUMDRA_MD5_G(a, b, c, d, m, s, k) \
  a += (k) + (m);                         \
  a += c & ~d;                            \
  LUMDRA_MD5_ORDER(a);                    \
  a += b & d;                             \
  a = std::rotl(a, s) + b;
#define LUMDRA_MD5_H(a, b, c, d, m, s, k) \
  a += (k) + (m);                         \
  a += b ^ (c ^ d);                       \
  a = std::rotl(a, s) + b;
#define LUMDRA_MD5_I(a, b, c, d, m, s, k) \
  a += (k) + (m);                         \
  a += c ^ (b | ~d);                      \
  a = std::rotl(a, s) + b;

void md5_blocks(u32 state[4], const unsigned char* p, std::size_t blocks) {
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, p += 64) {
    u32 m[16];
    for (int i = 0; i < 16; ++i) m[i] = load_le32(p + 4 * i);
    const u32 a0 = a, b0 = b, c0 = c, d0 = d;

    LUMDRA_MD5_F(a, b, c, d, m[0], 7, 0xd76aa478)
    LUMDRA_MD5_F(d, a, b, c, m[1], 12, 0xe8c7b756)
    LUMDRA_MD5_F(c, d, a, b, m[2], 17, 0x242070db)
    LUMDRA_MD5_F(b, c, d, a, m[3], 22, 0xc1bdceee)
    LUMDRA_MD5_F(a, b, c, d, m[4], 7, 0xf57c0faf)
    LUMDRA_MD5_F(d, a, b, c, m[5], 12, 0x4787c62a)
    LUMDRA_MD5_F(c, d, a, b, m[6], 17, 0xa8304613)
    LUMDRA_MD5_F(b, c, d, a, m[7], 22, 0xfd469501)
    LUMDRA_MD5_F(a, b, c, d, m[8], 7, 0x698098d8)
    LUMDRA_MD5_F(d, a, b, c, m[9], 12, 0x8b44f7af)
    LUMDRA_MD5_F(c, d, a, b, m[10], 17, 0xffff5bb1)
    LUMDRA_MD5_F(b, c, d, a, m[11], 22, 0x895cd7be)
    LUMDRA_MD5_F(a, b, c, d, m[12], 7, 0x6b901122)
    LUMDRA_MD5_F(d, a, b, c, m[13], 12, 0xfd987193)
    LUMDRA_MD5_F(c, d, a, b, m[14], 17, 0xa679438e)
    LUMDRA_MD5_F(b, c, d, a, m[15], 22, 0x49b40821)

    LUMDRA_MD5_G(a, b, c, d, m[1], 5, 0xf61e2562)
    LUMDRA_MD5_G(d, a, b, c, m[6], 9, 0xc040b340)
    LUMDRA_MD5_G(c, d, a, b, m[11], 14, 0x265e5a51)
    LUMDRA_MD5_G(b, c, d, a, m[0], 20, 0xe9b6c7aa)
    LUMDRA_MD5_G(a, b, c, d, m[5], 5, 0xd62f105d)
    LUMDRA_MD5_G(d, a, b, c, m[10], 9, 0x02441453)
    LUMDRA_MD5_G(c, d, a, b, m[15], 14, 0xd8a1e681)
    LUMDRA_MD5_G(b, c, d, a, m[4], 20, 0xe7d3fbc8)
    LUMDRA_MD5_G(a, b, c, d, m[9], 5, 0x21e1cde6)
    LUMDRA_MD5_G(d, a, b, c, m[14], 9, 0xc33707d6)
    LUMDRA_MD5_G(c, d, a, b, m[3], 14, 0xf4d50d87)
    LUMDRA_MD5_G(b, c, d, a, m[8], 20, 0x455a14ed)
    LUMDRA_MD5_G(a, b, c, d, m[13], 5, 0xa9e3e905)
    LUMDRA_MD5_G(d, a, b, c, m[2], 9, 0xfcefa3f8)
    LUMDRA_MD5_G(c, d, a, b, m[7], 14, 0x676f02d9)
    LUMDRA_MD5_G(b, c, d, a, m[12], 20, 0x8d2a4c8a)

    LUMDRA_MD5_H(a, b, c, d, m[5], 4, 0xfffa3942)
    LUMDRA_MD5_H(d, a, b, c, m[8], 11, 0x8771f681)
    LUMDRA_MD5_H(c, d, a, b, m[11], 16, 0x6d9d6122)
    LUMDRA_MD5_H(b, c, d, a, m[14], 23, 0xfde5380c)
    LUMDRA_MD5_H(a, b, c, d, m[1], 4, 0xa4beea44)
    LUMDRA_MD5_H(d, a, b, c, m[4], 11, 0x4bdecfa9)
    LUMDRA_MD5_H(c, d, a, b, m[7], 16, 0xf6bb4b60)
    LUMDRA_MD5_H(b, c, d, a, m[10], 23, 0xbebfbc70)
    LUMDRA_MD5_H(a, b, c, d, m[13], 4, 0x289b7ec6)
    LUMDRA_MD5_H(d, a, b, c, m[0], 11, 0xeaa127fa)
    LUMDRA_MD5_H(c, d, a, b, m[3], 16, 0xd4ef3085)
    LUMDRA_MD5_H(b, c, d, a, m[6], 23, 0x04881d05)
    LUMDRA_MD5_H(a, b, c, d, m[9], 4, 0xd9d4d039)
    LUMDRA_MD5_H(d, a, b, c, m[12], 11, 0xe6db99e5)
    LUMDRA_MD5_H(c, d, a, b, m[15], 16, 0x1fa27cf8)
    LUMDRA_MD5_H(b, c, d, a, m[2], 23, 0xc4ac5665)

    LUMDRA_MD5_I(a, b, c, d, m[0], 6, 0xf4292244)
    LUMDRA_MD5_I(d, a, b, c, m[7], 10, 0x432aff97)
    LUMDRA_MD5_I(c, d, a, b, m[14], 15, 0xab9423a7)
    LUMDRA_MD5_I(b, c, d, a, m[5], 21, 0xfc93a039)
    LUMDRA_MD5_I(a, b, c, d, m[12], 6, 0x655b59c3)
    LUMDRA_MD5_I(d, a, b, c, m[3], 10, 0x8f0ccc92)
    LUMDRA_MD5_I(c, d, a, b, m[10], 15, 0xffeff47d)
    LUMDRA_MD5_I(b, c, d, a, m[1], 21, 0x85845dd1)
    LUMDRA_MD5_I(a, b, c, d, m[8], 6, 0x6fa87e4f)
    LUMDRA_MD5_I(d, a, b, c, m[15], 10, 0xfe2ce6e0)
    LUMDRA_MD5_I(c, d, a, b, m[6], 15, 0xa3014314)
    LUMDRA_MD5_I(b, c, d, a, m[13], 21, 0x4e0811a1)
    LUMDRA_MD5_I(a, b, c, d, m[4], 6, 0xf7537e82)
    LUMDRA_MD5_I(d, a, b, c, m[11], 10, 0xbd3af235)
    LUMDRA_MD5_I(c, d, a, b, m[2], 15, 0x2ad7d2bb)
    LUMDRA_MD5_I(b, c, d, a, m[9], 21, 0xeb86d391)

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef LUMDRA_MD5_F
#undef LUMDRA_MD5_G
#undef LUMDRA_MD5_H
#undef LUMDRA_MD5_I
#undef LUMDRA_MD5_ORDER

}  // namespace

void Md5::update(const void* data, std::size_t size) {
  auto p = static_cast<const unsigned char*>(data);
  length_ += size;
  if (pending_size_ > 0) {
    const std::size_t n = size < 64 - pending_size_ ? size : 64 - pending_size_;
    std::memcpy(pending_ + pending_size_, p, n);
    pending_size_ += n;
    p += n;
    size -= n;
    if (pending_size_ < 64) return;
    md5_blocks(state_, pending_, 1);
    pending_size_ = 0;
  }
  const std::size_t whole = size / 64;
  if (whole > 0) md5_blocks(state_, p, whole);
  p += whole * 64;
  size -= whole * 64;
  if (size > 0) std::memcpy(pending_, p, size);
  pending_size_ = size;
}

Md5::Digest Md5::finish() {
  // 0x80, zeros up to 56 bytes into a block, then the length in bits.
  const std::uint64_t bits = length_ * 8;
  unsigned char tail[72] = {0x80};
  const std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<unsigned char>(bits >> (8 * i));
  update(tail, pad + 8);
  Digest digest;
  for (int i = 0; i < 4; ++i) store_le32(digest.data() + 4 * i, state_[i]);
  return digest;
}

std::string Md5::finish_hex() {
  const Digest digest = finish();
  return hex_lower(digest.data(), digest.size());
}

}  // namespace lumdra
