// Reading a built web UI folder into the parts of an asset store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace lumdra::asset_packer {

struct PackedFile {
  std::string key;     // "/" + the path below the folder, "/" separators
  std::string stream;  // the whole file as one Brotli stream
  std::size_t size = 0;  // the file's size unpacked
};

struct PackedPage {
  std::string key;
  std::vector<std::string> hash_sources;  // of its inline scripts, in page order
};

struct PackedStore {
  std::vector<PackedFile> files;           // in key order (bytes)
  std::vector<std::string> script_hashes;  // one per *.js file, case-insensitive key order
  std::vector<PackedPage> pages;           // one per *.html file, in key order
};

struct PackOptions {
  int quality = 11;  // Brotli quality, 0–11
  int window = 22;   // Brotli window bits, 10–24
};

// Every regular file below `dist` (symbolic links to files followed, to
// folders not). Fails when the folder cannot be read.
Result<PackedStore> pack_folder(const std::filesystem::path& dist, const PackOptions& options);

// "'sha256-" + Base64 of the SHA-256 digest of `bytes` + "'".
std::string sha256_source(std::string_view bytes);

}  // namespace lumdra::asset_packer
