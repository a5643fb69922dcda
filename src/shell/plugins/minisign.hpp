// Detached minisign signatures (Ed25519), checked with libsodium.
//
// Public key: the key file's text, "untrusted comment: …" then a line of
// Base64 of "Ed" + 8-byte key id + 32-byte key. Signature: the .minisig
// text, "untrusted comment: …", a line of Base64 of the algorithm ("Ed":
// the bytes themselves are signed; "ED": their BLAKE2b-512 hash is) + key id
// + 64-byte signature, "trusted comment: …", and a line of Base64 of the
// global signature over the signature and the trusted comment. Either text
// may also be given as the Base64 of the whole file, as the update settings
// and manifests carry them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key of a key file (its text or the Base64 of it). The error names
// the first thing wrong.
Result<PublicKey> parse_public_key(std::string_view text);

// Ok when `signature` (the .minisig text or its Base64) was made over
// `data` by the holder of `key`, trusted comment included. Errors:
// "malformed signature: …", "signature key id does not match the public key",
// "signature does not verify", "trusted comment does not verify".
Result<void> verify(const PublicKey& key, std::string_view data, std::string_view signature);

// The same, giving the verified trusted comment (the text after
// "trusted comment: ").
Result<std::string> verify_with_comment(const PublicKey& key, std::string_view data, std::string_view signature);

// The value of the `file:` field of a trusted comment as minisign writes it
// (tab-separated "name:value" fields); "" when it has none.
std::string signed_file_name(std::string_view trusted_comment);

}  // namespace lumdra::minisign
