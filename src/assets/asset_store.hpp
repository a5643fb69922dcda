// The embedded web assets of the application context: every file of the
// built web UI, Brotli-compressed in constant tables that the asset packer
// generates at build time, keyed by URL path ("/index.html",
// "/assets/index-CebGXZdo.js"), plus the content-security-policy hash
// sources of the pages.
//
// The tables live in the executable's read-only data; an AssetStore is a
// view over them that keeps no state of its own, so any number of threads
// may look up at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_hash.hpp"

namespace lumdra::assets {

enum class HashKind : std::uint8_t { script, style };

// A CSP hash source such as "'sha256-<Base64 of the digest>'".
struct HashSource {
  HashKind kind = HashKind::script;
  std::string_view text;

  bool operator==(const HashSource&) const = default;
};

// One stored file: its key, its whole content as one Brotli stream, and the
// content's size once unpacked.
struct EmbeddedAsset {
  std::string_view key;
  std::string_view stream;
  std::size_t size = 0;
};

// The hash sources of one page's inline scripts.
struct PageHashes {
  std::string_view key;
  std::span<const HashSource> sources;
};

// A perfect-hash map built by the packer (see asset_hash.hpp): `entries`
// lie in slot order, one per key.
template <class Entry>
struct PerfectHashMap {
  std::uint64_t seed = 0;
  std::span<const asset_hash::Displacement> displacements;
  std::span<const Entry> entries;

  // The entry whose key equals `key` byte for byte; nullptr when none.
  const Entry* find(std::string_view key) const noexcept {
    const auto slot = asset_hash::find_slot(key, seed, displacements, entries.size());
    if (!slot) return nullptr;
    const Entry& entry = entries[*slot];
    return entry.key == key ? &entry : nullptr;
  }
};

using EmbeddedAssetTable = PerfectHashMap<EmbeddedAsset>;
using PageHashTable = PerfectHashMap<PageHashes>;

// The constant parts of a store, as the packer's generated source defines
// them.
struct AssetTables {
  EmbeddedAssetTable assets;
  // Apply to every HTML page: one script source per *.js file, in
  // case-insensitive path order.
  std::span<const HashSource> script_hashes;
  // HTML page key → the hashes of its inline scripts.
  PageHashTable pages;
};

struct AssetStore {
 public:
  // An empty store: every lookup misses.
  AssetStore() noexcept : tables_(&kNoTables) {}
  // `tables` must outlive the store (the generated ones are static).
  explicit AssetStore(const AssetTables& tables) noexcept : tables_(&tables) {}

  // The file's unpacked bytes, decompressed anew on every call into one
  // buffer of the entry's size; nothing when the key is missing, or its
  // stream does not decompress to exactly that many bytes.
  std::optional<std::string> lookup(std::string_view key) const;

  // The script hash list, then the page's own sources (none for a page
  // without an entry).
  std::vector<HashSource> hash_sources(std::string_view page_key) const;

  const AssetTables& tables() const noexcept { return *tables_; }

 private:
  static constexpr AssetTables kNoTables{};
  const AssetTables* tables_;
};

namespace embedded {
// The program's store, packed from the built web UI; defined by the source
// that the packer generates for this namespace.
const AssetTables& asset_tables() noexcept;
}  // namespace embedded

}  // namespace lumdra::assets
