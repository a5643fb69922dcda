/*
 * Parses minisign public keys and checks detached Ed25519 signatures with libsodium. A key and a
 * signature take the same first steps: file_text yields the plain file text, lines_of cuts it, and
 * the Base64 line is decoded and checked for its exact size before bytes are taken at fixed
 * offsets. verify_with_comment does the checking, and verify is the same call with the comment
 * dropped. Nothing is kept between calls except the one-time start of libsodium.
 */
#include "shell/plugins/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/base64.hpp"

namespace lumdra::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on the first start, 1 when the library already runs and -1 on failure, so
// both 0 and 1 count as ready. The static runs it once, even with several threads, and a failure
// is remembered.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The file text: as given when it starts with the comment line, else the
// text its Base64 encodes.
Result<std::string> file_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64::decode(text);
  if (!decoded) return fail("not a minisign file nor its Base64: " + decoded.error());
  if (!std::string_view(*decoded).starts_with(kUntrusted)) return fail("no untrusted comment line");
  return std::move(decoded).value();
}

// Inner empty lines stay, since callers pick lines by index; only those at the end go.
// "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The <= lets a text that ends in '\n', or an empty one, add a last empty line, which the loop
  // at the end removes again.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  auto file = file_text(text);
  if (!file) return fail("malformed public key: " + file.error());
  const auto lines = lines_of(*file);
  if (lines.size() < 2) return fail("malformed public key: no key line");
  auto bytes = base64::decode(lines[1]);
  if (!bytes) return fail("malformed public key: " + bytes.error());
  // 2 bytes of algorithm + 8 of key id + 32 of key = 42. The copies below rely on this exact size.
  if (bytes->size() != 42) return fail("malformed public key: " + std::to_string(bytes->size()) + " bytes, expected 42");
  if (bytes->compare(0, 2, "Ed") != 0) return fail("malformed public key: unknown algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<void> verify(const PublicKey& key, std::string_view data, std::string_view signature) {
  auto verified = verify_with_comment(key, data, signature);
  if (!verified) return std::move(verified).take_error();
  return ok();
}

// Walks the tab-separated fields and takes the first that starts with "file:". For
// "timestamp:1\tfile:a.bin" the first 12 characters are dropped, then "a.bin" is returned.
std::string signed_file_name(std::string_view trusted_comment) {
  while (!trusted_comment.empty()) {
    const auto tab = trusted_comment.find('\t');
    const std::string_view item = trusted_comment.substr(0, tab);
    if (item.starts_with("file:")) return std::string(item.substr(5));
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return {};
}

Result<std::string> verify_with_comment(const PublicKey& key, std::string_view data, std::string_view signature) {
  if (!sodium_ready()) return fail("libsodium could not start");
  auto file = file_text(signature);
  if (!file) return fail("malformed signature: " + file.error());
  const auto lines = lines_of(*file);
  if (lines.size() < 4) return fail("malformed signature: expected four lines");
  auto sig = base64::decode(lines[1]);
  if (!sig) return fail("malformed signature: " + sig.error());
  // 2 bytes of algorithm + 8 of key id + 64 of signature = 74, so the signature starts at offset
  // 10.
  if (sig->size() != 74) return fail("malformed signature: " + std::to_string(sig->size()) + " bytes, expected 74");
  const bool prehashed = sig->compare(0, 2, "ED") == 0;
  if (!prehashed && sig->compare(0, 2, "Ed") != 0) return fail("malformed signature: unknown algorithm");
  // The key id only tells that another key was used; the signature checks below decide.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), reinterpret_cast<const std::uint8_t*>(sig->data() + 2))) {
    return fail("signature key id does not match the public key");
  }
  if (!lines[2].starts_with(kTrusted)) return fail("malformed signature: no trusted comment line");
  const std::string trusted = lines[2].substr(kTrusted.size());
  auto global = base64::decode(lines[3]);
  if (!global) return fail("malformed signature: " + global.error());
  // crypto_sign_verify_detached takes no length for the signature and reads crypto_sign_BYTES (64)
  // bytes, so the size must be settled before the call.
  if (global->size() != crypto_sign_BYTES) return fail("malformed signature: global signature of the wrong size");

  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int checked;
  if (prehashed) {
    // crypto_generichash_BYTES_MAX is 64, which makes this the BLAKE2b-512 hash that "ED"
    // signatures are made over.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
  } else {
    checked = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                          key.key.data());
  }
  if (checked != 0) return fail("signature does not verify");

  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // "trusted comment: " prefix; algorithm and key id are not part of it. The length is given
  // explicitly because the signature may hold zero bytes.
  std::string signed_comment(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
  signed_comment += trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("trusted comment does not verify");
  }
  // Reached only after both signatures verified, so callers never get an unverified comment.
  return trusted;
}

}  // namespace lumdra::minisign
