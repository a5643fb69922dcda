#include "base/digests.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/hex.hpp"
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

std::string finish_hex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) panic("digest final failed");
  return hex_lower(digest, size);
}

}  // namespace

struct Md5Sha1::State {
  CtxPtr md5 = new_digest(EVP_md5());
  CtxPtr sha1 = new_digest(EVP_sha1());
};

Md5Sha1::Md5Sha1() : state_(std::make_unique<State>()) {}
Md5Sha1::~Md5Sha1() = default;
Md5Sha1::Md5Sha1(Md5Sha1&&) noexcept = default;
Md5Sha1& Md5Sha1::operator=(Md5Sha1&&) noexcept = default;

void Md5Sha1::update(std::string_view bytes) {
  constexpr std::size_t kMaxPiece = std::numeric_limits<std::uint32_t>::max();
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kMaxPiece);
    if (EVP_DigestUpdate(state_->md5.get(), bytes.data(), n) != 1 ||
        EVP_DigestUpdate(state_->sha1.get(), bytes.data(), n) != 1) {
      panic("digest update failed");
    }
    bytes.remove_prefix(n);
  }
}

FileHashes Md5Sha1::finish() { return FileHashes{finish_hex(state_->md5.get()), finish_hex(state_->sha1.get())}; }

void to_json(Json& j, const FileHashes& hashes) { j = Json{{"md5", hashes.md5}, {"sha1", hashes.sha1}}; }

}  // namespace lumdra
