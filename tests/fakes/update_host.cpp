/*
 * Builds signed update packages and serves them from a loopback HTTP server. MinisignKeyPair
 * writes keys and signatures in minisign's text format, and make_tar_gz() packs files in memory.
 * UpdateHost answers each GET from tables a test may change while the server runs, so the handler
 * and the setters share one mutex. A condition variable on that mutex announces both arriving
 * requests and the release of stalled downloads, which has to come before the server thread is
 * joined.
 */
#include "fakes/update_host.hpp"

#include <httplib.h>
#include <sodium.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "fakes/server_thread.hpp"

namespace lumdra::fakes {

namespace {

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
  // minisign prints the key id as a little-endian 64-bit number.
  std::string out;
  char buf[3];
  // From the last byte to the first: the id 01 02 03 04 05 06 07 08 prints as "0807060504030201".
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", id[static_cast<std::size_t>(i)]);
    out += buf;
  }
  return out;
}

std::string bytes_of(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Fills a tar number field with width - 1 zero-padded octal digits and a closing NUL: mode 0755 in
// a field of 8 becomes "0000755".
void octal_field(char* out, std::size_t width, std::uint64_t value) {
  std::snprintf(out, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

}  // namespace

MinisignKeyPair::MinisignKeyPair() {
  // sodium_init answers 1 when the library was already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  crypto_sign_keypair(public_.data(), secret_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string MinisignKeyPair::public_key_base64() const {
  // The key line holds 42 bytes: the two-letter algorithm, the 8-byte key id and the 32-byte key.
  // The finished text file is then encoded as a whole, so the key itself ends up in Base64 twice.
  const std::string key = "Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_.data(), 32);
  const std::string file =
      "untrusted comment: minisign public key " + hex_id(key_id_) + "\n" + base64::encode(key) + "\n";
  return base64::encode(file);
}

std::string MinisignKeyPair::sign_package(std::string_view package, std::string_view version) const {
  return sign(package, true,
              "timestamp:1700000000\tfile:lumdra-" + std::string(version) + "-linux-x86_64.tar.gz\thashed");
}

std::string MinisignKeyPair::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  unsigned char sig[crypto_sign_BYTES];
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    crypto_sign_detached(sig, nullptr, hash, sizeof hash, secret_.data());
  } else {
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         secret_.data());
  }
  // 74 bytes: algorithm, key id and the 64-byte signature. The letters tell a verifier whether to
  // hash the data first, so they must match the branch taken above.
  const std::string sig_line = std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), 8) + bytes_of(sig, sizeof sig);
  const std::string comment(trusted_comment);
  // The second signature covers the first one followed by the trusted comment, so a changed
  // comment fails verification even when the data is intact. The bytes signed here must equal the
  // comment printed below, without its label or newline.
  std::string global_input = bytes_of(sig, sizeof sig) + comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_.data());
  const std::string file = "untrusted comment: signature from minisign secret key\n" + base64::encode(sig_line) +
                           "\ntrusted comment: " + comment + "\n" + base64::encode(bytes_of(global, sizeof global)) +
                           "\n";
  return base64::encode(file);
}

std::string make_tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string tar;
  for (const auto& [name, contents] : files) {
    char h[512] = {};
    // Copies at most 99 bytes into the 100-byte name field, so a NUL remains; a longer name is
    // cut.
    std::strncpy(h, name.c_str(), 99);
    octal_field(h + 100, 8, 0755);
    octal_field(h + 108, 8, 0);
    octal_field(h + 116, 8, 0);
    octal_field(h + 124, 12, contents.size());
    octal_field(h + 136, 12, 1700000000);
    // The header checksum is defined with its own field read as spaces, so they must be in place
    // before the sum, and every other field must already be filled.
    std::memset(h + 148, ' ', 8);
    h[156] = '0';
    // Six bytes take in the NUL that ends the ustar magic; the version after it is two digits with
    // no NUL.
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Six digits and a NUL replace the first seven spaces; the eighth stays, as the format
    // expects.
    std::snprintf(h + 148, 8, "%06o", sum);
    tar.append(h, 512);
    tar += contents;
    // Pads the contents to a full 512-byte block: 700 bytes get 324 more. The outer remainder
    // keeps an exact multiple, or an empty file, from gaining a whole block.
    tar.append((512 - contents.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');

  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // With room for the worst case, a single deflate call with Z_FINISH can write the whole stream;
  // the string is then cut to the size used.
  std::string out(deflateBound(&z, tar.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct UpdateHost::Impl {
  httplib::Server server;
  // Declared after the server, so it is destroyed first and the thread ends while the server still
  // exists.
  ServerThread listening;
  int port = 0;
  mutable std::mutex mutex;
  // Until set_manifest() is called, the update path answers 404 with an empty object.
  int manifest_status = 404;
  std::string manifest = "{}";
  struct Package {
    std::string bytes;
    bool with_length = true;
  };
  std::map<std::string, Package> packages;
  struct Stalling {
    std::size_t length = 0;
    std::string first;
  };
  std::map<std::string, Stalling> stalling;
  bool released = false;
  mutable std::condition_variable changed;
  std::vector<std::string> seen;
};

UpdateHost::UpdateHost() : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(impl->mutex);
    // Recorded before an answer is chosen, so stalled and unknown paths count as requested too.
    impl->seen.push_back(req.path);
    impl->changed.notify_all();
    // Checked first, so a stalling entry wins over the manifest or a package at the same path.
    if (const auto stall = impl->stalling.find(req.path); stall != impl->stalling.end()) {
      // Copied because the provider runs after this handler has returned and released the lock.
      const std::string first = stall->second.first;
      res.set_content_provider(stall->second.length, "application/gzip",
                               [impl, first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call sends the opening bytes, and the next one comes
                                 // with a later offset and waits. With no opening bytes, the wait
                                 // starts at once.
                                 if (offset == 0 && !first.empty()) return sink.write(first.data(), first.size());
                                 std::unique_lock wait(impl->mutex);
                                 impl->changed.wait(wait, [impl] { return impl->released; });
                                 // False breaks off the response, leaving the client short of the
                                 // declared length.
                                 return false;
                               });
      return;
    }
    if (req.path == kUpdateManifestPath) {
      res.status = impl->manifest_status;
      res.set_content(impl->manifest, "application/json");
      return;
    }
    const auto it = impl->packages.find(req.path);
    if (it == impl->packages.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // The provider shares ownership of this copy, so the bytes outlive the handler and a later
    // set_package() does not disturb a download in progress.
    auto bytes = std::make_shared<std::string>(it->second.bytes);
    if (it->second.with_length) {
      res.set_content(*bytes, "application/gzip");
      return;
    }
    res.set_chunked_content_provider("application/gzip", [bytes](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes->size()) {
        sink.done();
        return true;
      }
      // Sends at most 32 KiB a call: 70000 bytes go as 32768, 32768 and 4464, and the call after
      // that ends the body.
      const std::size_t n = std::min<std::size_t>(32 * 1024, bytes->size() - offset);
      return sink.write(bytes->data() + offset, n);
    });
  });
  // Started last, once the handler is in place, so no request can arrive before there is an answer
  // for it.
  impl->port = impl->listening.start(impl->server);
}

UpdateHost::~UpdateHost() { stop(); }

void UpdateHost::stop() {
  {
    // Released before the join below: a stalled download would otherwise keep its worker waiting
    // and the server thread could not finish. The flag is set under the lock so that a provider
    // about to wait cannot miss it.
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
  }
  impl_->changed.notify_all();
  impl_->listening.stop();
}

std::string UpdateHost::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

Json UpdateHost::endpoints() const { return Json{{"roles", {{"update_host", address()}}}}; }

void UpdateHost::set_manifest(std::string body, int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->manifest = std::move(body);
  impl_->manifest_status = status;
}

void UpdateHost::set_package(std::string path, std::string bytes, bool with_length) {
  std::lock_guard lock(impl_->mutex);
  impl_->packages[std::move(path)] = Impl::Package{std::move(bytes), with_length};
}

void UpdateHost::set_stalling_package(std::string path, std::size_t length, std::string first) {
  std::lock_guard lock(impl_->mutex);
  impl_->stalling[std::move(path)] = Impl::Stalling{length, std::move(first)};
}

void UpdateHost::wait_for_request(const std::string& path) const {
  std::unique_lock lock(impl_->mutex);
  // Searches the whole record, so a request that came before this call returns at once. There is
  // no time limit.
  impl_->changed.wait(lock, [&] {
    return std::find(impl_->seen.begin(), impl_->seen.end(), path) != impl_->seen.end();
  });
}

std::vector<std::string> UpdateHost::requested_paths() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, which later requests do not change.
  return impl_->seen;
}

}  // namespace lumdra::fakes
