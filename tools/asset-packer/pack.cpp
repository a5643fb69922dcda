/*
 * Turns a folder into a packed store: it lists and sorts the files, reads them all into memory,
 * compresses them on several threads, then hashes the scripts on the calling thread. The key order
 * set while listing carries through to the files and pages, so thread timing does not affect the
 * result. A file that cannot be read or compressed fails the whole pack.
 */
#include "pack.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "base/ascii.hpp"
#include "inline_scripts.hpp"

namespace fs = std::filesystem;

namespace lumdra::asset_packer {

namespace {

Result<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());
  return bytes;
}

Result<std::string> compress(std::string_view bytes, const PackOptions& options) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;  // past the bound's range
  std::string out(size, '\0');
  // `size` goes in as the capacity of `out` and comes back as the number of bytes written, hence
  // the resize below.
  if (!BrotliEncoderCompress(options.quality, options.window, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A listed file; its unpacked bytes stay in memory because both the compression and the hashing
// need them.
struct Source {
  std::string key;
  fs::path path;
  std::string bytes;
};

Result<std::vector<Source>> list_files(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return fail("not a folder: " + dist.string());
  std::vector<Source> sources;
  fs::recursive_directory_iterator it(dist, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that an entry whose type cannot be read is skipped without ending
    // the listing.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    // With dist "ui", the file "ui/js/app.js" gets the key "/js/app.js".
    const std::string rel = it->path().lexically_relative(dist).generic_string();
    sources.push_back({"/" + rel, it->path(), {}});
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  // Directory iteration has no specified order; sorting makes the output repeatable.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.key < b.key; });
  return sources;
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_len, EVP_sha256(), nullptr);
  // Base64 takes 4 characters for every 3 bytes or part of them, plus the terminating NUL that
  // EVP_EncodeBlock writes; a 32-byte digest gives 44 characters.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encoded_len = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), encoded_len) + "'";
}

Result<PackedStore> pack_folder(const fs::path& dist, const PackOptions& options) {
  Result<std::vector<Source>> listed = list_files(dist);
  if (!listed) return std::move(listed).take_error();
  std::vector<Source>& sources = *listed;
  for (Source& source : sources) {
    Result<std::string> bytes = read_bytes(source.path);
    if (!bytes) return std::move(bytes).take_error();
    source.bytes = std::move(*bytes);
  }

  PackedStore store;
  // Both vectors get their full size before any thread starts, so workers write to separate
  // elements without a lock or a reallocation.
  store.files.resize(sources.size());
  std::vector<std::string> errors(sources.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to exactly one worker.
    for (std::size_t i = next++; i < sources.size(); i = next++) {
      store.files[i].key = sources[i].key;
      store.files[i].size = sources[i].bytes.size();
      Result<std::string> stream = compress(sources[i].bytes, options);
      if (stream) {
        store.files[i].stream = std::move(*stream);
      } else {
        errors[i] = sources[i].key + ": " + stream.error();
      }
    }
  };
  // hardware_concurrency may return 0, hence the floor of 1. With 8 cores and 3 files the count is
  // 3: two new threads and the calling one.
  const std::size_t thread_count =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), sources.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < thread_count; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  // Errors are kept by file index, so the one reported is the first in key order, not in time.
  for (const std::string& error : errors) {
    if (!error.empty()) return fail(error);
  }

  std::vector<const Source*> scripts;
  for (const Source& source : sources) {
    if (source.key.ends_with(".js")) scripts.push_back(&source);
    if (source.key.ends_with(".html")) {
      PackedPage page{source.key, {}};
      for (std::string_view script : inline_scripts(source.bytes)) {
        page.hash_sources.push_back(sha256_source(script));
      }
      store.pages.push_back(std::move(page));
    }
  }
  // Case-insensitive path order; keys that differ only in case keep byte order.
  std::stable_sort(scripts.begin(), scripts.end(), [](const Source* a, const Source* b) {
    // Puts "/a.js" before "/B.js", which byte order would reverse.
    return ascii::to_lower(a->key) < ascii::to_lower(b->key);
  });
  for (const Source* script : scripts) store.script_hashes.push_back(sha256_source(script->bytes));
  return store;
}

}  // namespace lumdra::asset_packer
