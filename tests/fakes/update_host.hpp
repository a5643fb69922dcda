// A loopback update host: serves the manifest at the update path and
// packages at their own paths, records the paths asked for. Also what a
// test needs to publish updates: a minisign key pair of its own (the public
// key and signatures in the Base64 form of the update settings and the
// manifest) and .tar.gz packages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace lumdra::fakes {

inline constexpr std::string_view kUpdateManifestPath = "/download/lumdra/latest.json";

class MinisignKeyPair {
 public:
  MinisignKeyPair();  // a fresh random pair with a random key id
  // Base64 of the public key file (untrusted comment + key line).
  std::string public_key_base64() const;
  // Base64 of the .minisig text for `data`; `prehashed` signs its
  // BLAKE2b-512 hash ("ED") instead of the bytes ("Ed").
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:lumdra.tar.gz") const;
  // The signature of the package of `version`, with the trusted comment
  // minisign writes for the file "lumdra-<version>-linux-x86_64.tar.gz".
  std::string sign_package(std::string_view package, std::string_view version) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_{};
  std::array<std::uint8_t, 64> secret_{};
};

// A gzip-compressed ustar archive of regular files (name, contents), mode 0755.
std::string make_tar_gz(const std::vector<std::pair<std::string, std::string>>& files);

class UpdateHost {
 public:
  UpdateHost();
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  std::string address() const;  // "http://127.0.0.1:<port>"
  Json endpoints() const;        // {"roles": {"update_host": address()}}

  // The manifest's answer: `status` with `body` as JSON.
  void set_manifest(std::string body, int status = 200);
  // Serves `bytes` at `path`; without a length the body goes chunked.
  void set_package(std::string path, std::string bytes, bool with_length = true);

  // Serves at `path` the head of a `length`-byte package and `first` bytes
  // of it, then sends nothing more until the host stops.
  void set_stalling_package(std::string path, std::size_t length, std::string first);
  // Blocks until a request for `path` has arrived.
  void wait_for_request(const std::string& path) const;

  std::vector<std::string> requested_paths() const;
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumdra::fakes
